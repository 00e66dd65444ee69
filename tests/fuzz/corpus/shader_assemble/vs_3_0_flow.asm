vs_3_0
dcl_position v0
dcl_texcoord1 o3.xy
mov r0, c[a0.y + 4]
mov o[aL], v0
loop aL, i0
endloop
sincos r1.xy, r0.x
if_ge r0.x, -r1_abs.y
endif
setp_ne p0.xy, r0, c0
defi i0, 3, 0, 1, 0
defb b1, true
texldl r0, v0, s2
dcl_cube s2
