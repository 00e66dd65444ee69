// Colour filter "yuvblend": texel * vertex colour to Y Cb Cr, shifted by
// 2 (c9 - 0.5) per channel with clamping, and back to RGB.
ps_2_0
def c0, 0.29891, 0.58661, 0.11448, 0     ; Y
def c1, -0.16874, -0.33126, 0.5, 0       ; Cb
def c2, 0.5, -0.41869, -0.08131, 0       ; Cr
def c3, 2, -1, 0.5, 0
def c4, 1.402, -0.71414, 0, 0            ; Cr to R, G, B
def c5, 0, -0.34414, 1.772, 0            ; Cb to R, G, B
dcl t0.xy
dcl v0
dcl_2d s0
texld r0, t0, s0
mul r0, r0, v0
dp3 r1.x, r0, c0
dp3 r1.y, r0, c1
dp3 r1.z, r0, c2
mad r2.xyz, c9, c3.x, c3.y               ; o = 2 c9 - 1
add r1.xyz, r1, r2
add r1.yz, r1, c3.z
mov_sat r1.xyz, r1
add r1.yz, r1, -c3.z
mad r3.xyz, r1.z, c4, r1.x
mad r3.xyz, r1.y, c5, r3
mov r3.w, r0.w
mov_sat r3, r3
mov oC0, r3
