// Colour filter "mosaic": the texel at the cell centre nearest to the
// coordinate, (floor(u c0.x + 0.5) / c0.x, floor(v c0.y + 0.5) / c0.y),
// times the vertex colour.
ps_2_0
def c1, 0.5, 0, 0, 0
dcl t0.xy
dcl v0
dcl_2d s0
mad r0.xy, t0, c0, c1.x
frc r1.xy, r0
add r0.xy, r0, -r1
rcp r2.x, c0.x
rcp r2.y, c0.y
mul r0.xy, r0, r2
mov r0.zw, c1.y
texld r0, r0, s0
mul r0, r0, v0
mov oC0, r0
