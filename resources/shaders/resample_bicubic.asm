// Catmull-Rom bicubic resampler for the screen scaling: 4 x 4 taps.
// t0-t3 hold column -1 and t4-t7 column 0 of rows -1 to +2; columns +1 and
// +2 are the same coordinates moved by c1.x (TexDiffU, two texels).
// c0 (TexSize) is the texture size; the fraction is frac(t5 * TexSize).
ps_2_0
def c2, -0.5, 1.5, -1.5, 0.5     ; t^3 terms of the weights of taps -1, 0, +1, +2
def c3, 1, -2.5, 2, -0.5         ; t^2 terms
def c4, -0.5, 0, 0.5, 0          ; t terms
def c5, 0, 1, 0, 0               ; constant terms
dcl t0.xy
dcl t1.xy
dcl t2.xy
dcl t3.xy
dcl t4.xy
dcl t5.xy
dcl t6.xy
dcl t7.xy
dcl_2d s0
mul r0.xy, t5, c0
frc r0.xy, r0
; horizontal weights in r1, vertical in r2
mad r1, c2, r0.x, c3
mad r1, r1, r0.x, c4
mad r1, r1, r0.x, c5
mad r2, c2, r0.y, c3
mad r2, r2, r0.y, c4
mad r2, r2, r0.y, c5
mov r8.zw, c5.x
mov r9.zw, c5.x
; row -1
add r8.xy, t0, c1
add r9.xy, t4, c1
texld r3, t0, s0
texld r4, t4, s0
texld r5, r8, s0
texld r6, r9, s0
mul r3, r3, r1.x
mad r3, r4, r1.y, r3
mad r3, r5, r1.z, r3
mad r3, r6, r1.w, r3
mul r7, r3, r2.x
; row 0
add r8.xy, t1, c1
add r9.xy, t5, c1
texld r3, t1, s0
texld r4, t5, s0
texld r5, r8, s0
texld r6, r9, s0
mul r3, r3, r1.x
mad r3, r4, r1.y, r3
mad r3, r5, r1.z, r3
mad r3, r6, r1.w, r3
mad r7, r3, r2.y, r7
; row 1
add r8.xy, t2, c1
add r9.xy, t6, c1
texld r3, t2, s0
texld r4, t6, s0
texld r5, r8, s0
texld r6, r9, s0
mul r3, r3, r1.x
mad r3, r4, r1.y, r3
mad r3, r5, r1.z, r3
mad r3, r6, r1.w, r3
mad r7, r3, r2.z, r7
; row 2
add r8.xy, t3, c1
add r9.xy, t7, c1
texld r3, t3, s0
texld r4, t7, s0
texld r5, r8, s0
texld r6, r9, s0
mul r3, r3, r1.x
mad r3, r4, r1.y, r3
mad r3, r5, r1.z, r3
mad r3, r6, r1.w, r3
mad r7, r3, r2.w, r7
mov_sat r7, r7
mov oC0, r7
