; Colour filter "add": RGB = clamp(texel + c0), A = texel, times the vertex colour.
ps_1_1
tex t0
add_sat r0.rgb, t0, c0
+mov r0.a, t0
mul r0, r0, v0
