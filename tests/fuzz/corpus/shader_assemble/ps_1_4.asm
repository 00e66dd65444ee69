ps_1_4
texld r0, t0_dz
texcrd r1.rgb, t1
phase
mad_x2 r0, r1_x2, -r0_bias, 1-c0
+mov r0.a, r1.a
