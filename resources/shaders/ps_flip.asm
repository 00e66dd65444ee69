; Colour filter "flip": the complement of texel * vertex colour, alpha kept.
ps_1_1
tex t0
mul r0, t0, v0
mov r0.rgb, 1-r0
