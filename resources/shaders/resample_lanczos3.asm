// Lanczos-3 resampler for the screen scaling: 6 x 6 taps.
// v0-v5 hold rows -2 to +3 at column 0; columns -2 to +3 are those
// coordinates moved by multiples of c1.x (TexDiffU, one texel). c0
// (TexSize) is the texture size; the fraction is frac(v2 * TexSize).
// A tap at distance d = j - f weighs sin(pi d) sin(pi d / 3) / (pi^2 d^2 / 3),
// 1 at d = 0, with sin(pi d) = -(-1)^j sin(pi f) and sin(pi d / 3) from the
// angle sum, so sincos stays within [-pi, pi]. The six weights of an axis
// are divided by their sum: a flat image stays flat.
ps_3_0
def c2, -2, -1, 0, 1                          ; taps -2 to +1
def c4, 3.14159265, 1.04719755, 0.303963551, 1   ; pi, pi / 3, 3 / pi^2, 1
def c5, -0.866025404, -0.866025404, 0, 0.866025404 ; sin(pi j / 3), taps -2 to +1
def c6, 0.5, -0.5, -1, -0.5                   ; -cos(pi j / 3), taps -2 to +1
def c7, -1, 1, -1, 1                          ; -(-1)^j
def c9, 0.866025404, 0, 0.5, 1                ; sin and -cos(pi j / 3), taps +2 and +3
def c10, 2, 3, 0, 0                           ; taps +2 and +3
dcl_texcoord0 v0.xy
dcl_texcoord1 v1.xy
dcl_texcoord2 v2.xy
dcl_texcoord3 v3.xy
dcl_texcoord4 v4.xy
dcl_texcoord5 v5.xy
dcl_2d s0
mul r0.xy, v2, c0
frc r0.xy, r0
; horizontal weights in r4 (taps -2 to +1) and r5.xy (+2, +3)
; weights for f = r0.x
mul r1.x, r0.x, c4.x
mul r1.y, r0.x, c4.y
sincos r2.xy, r1.x
sincos r3.xy, r1.y
mul r4, c5, r3.x
mad r4, c6, r3.y, r4
mul r4, r4, c7
mul r4, r4, r2.y
mul r4, r4, c4.z
mul r5.xy, c9.xy, r3.x
mad r5.xy, c9.zw, r3.y, r5
mul r5.xy, r5, c7
mul r5.xy, r5, r2.y
mul r5.xy, r5, c4.z
add r6, c2, -r0.x
mul r6, r6, r6
add r7.xy, c10, -r0.x
mul r7.xy, r7, r7
rcp r8.x, r6.x
rcp r8.y, r6.y
rcp r8.z, r6.z
rcp r8.w, r6.w
rcp r9.x, r7.x
rcp r9.y, r7.y
mul r4, r4, r8
mul r5.xy, r5, r9
cmp r4, -r6, c4.w, r4
cmp r5.xy, -r7, c4.w, r5
dp4 r8.x, r4, c4.w
add r8.x, r8.x, r5.x
add r8.x, r8.x, r5.y
rcp r8.x, r8.x
mul r4, r4, r8.x
mul r5.xy, r5, r8.x
; vertical weights in r10 and r11.xy
; weights for f = r0.y
mul r1.x, r0.y, c4.x
mul r1.y, r0.y, c4.y
sincos r2.xy, r1.x
sincos r3.xy, r1.y
mul r10, c5, r3.x
mad r10, c6, r3.y, r10
mul r10, r10, c7
mul r10, r10, r2.y
mul r10, r10, c4.z
mul r11.xy, c9.xy, r3.x
mad r11.xy, c9.zw, r3.y, r11
mul r11.xy, r11, c7
mul r11.xy, r11, r2.y
mul r11.xy, r11, c4.z
add r6, c2, -r0.y
mul r6, r6, r6
add r7.xy, c10, -r0.y
mul r7.xy, r7, r7
rcp r8.x, r6.x
rcp r8.y, r6.y
rcp r8.z, r6.z
rcp r8.w, r6.w
rcp r9.x, r7.x
rcp r9.y, r7.y
mul r10, r10, r8
mul r11.xy, r11, r9
cmp r10, -r6, c4.w, r10
cmp r11.xy, -r7, c4.w, r11
dp4 r8.x, r10, c4.w
add r8.x, r8.x, r11.x
add r8.x, r8.x, r11.y
rcp r8.x, r8.x
mul r10, r10, r8.x
mul r11.xy, r11, r8.x
; column offsets: r12 for taps -2 to +1, r13.xy for +2 and +3
mul r12, c2, c1.x
mul r13.xy, c10, c1.x
mov r14.zw, c2.z
; row -2
mov r14.y, v0.y
add r14.x, v0.x, r12.x
texld r15, r14, s0
mul r16, r15, r4.x
add r14.x, v0.x, r12.y
texld r15, r14, s0
mad r16, r15, r4.y, r16
add r14.x, v0.x, r12.z
texld r15, r14, s0
mad r16, r15, r4.z, r16
add r14.x, v0.x, r12.w
texld r15, r14, s0
mad r16, r15, r4.w, r16
add r14.x, v0.x, r13.x
texld r15, r14, s0
mad r16, r15, r5.x, r16
add r14.x, v0.x, r13.y
texld r15, r14, s0
mad r16, r15, r5.y, r16
mul r17, r16, r10.x
; row -1
mov r14.y, v1.y
add r14.x, v1.x, r12.x
texld r15, r14, s0
mul r16, r15, r4.x
add r14.x, v1.x, r12.y
texld r15, r14, s0
mad r16, r15, r4.y, r16
add r14.x, v1.x, r12.z
texld r15, r14, s0
mad r16, r15, r4.z, r16
add r14.x, v1.x, r12.w
texld r15, r14, s0
mad r16, r15, r4.w, r16
add r14.x, v1.x, r13.x
texld r15, r14, s0
mad r16, r15, r5.x, r16
add r14.x, v1.x, r13.y
texld r15, r14, s0
mad r16, r15, r5.y, r16
mad r17, r16, r10.y, r17
; row 0
mov r14.y, v2.y
add r14.x, v2.x, r12.x
texld r15, r14, s0
mul r16, r15, r4.x
add r14.x, v2.x, r12.y
texld r15, r14, s0
mad r16, r15, r4.y, r16
add r14.x, v2.x, r12.z
texld r15, r14, s0
mad r16, r15, r4.z, r16
add r14.x, v2.x, r12.w
texld r15, r14, s0
mad r16, r15, r4.w, r16
add r14.x, v2.x, r13.x
texld r15, r14, s0
mad r16, r15, r5.x, r16
add r14.x, v2.x, r13.y
texld r15, r14, s0
mad r16, r15, r5.y, r16
mad r17, r16, r10.z, r17
; row 1
mov r14.y, v3.y
add r14.x, v3.x, r12.x
texld r15, r14, s0
mul r16, r15, r4.x
add r14.x, v3.x, r12.y
texld r15, r14, s0
mad r16, r15, r4.y, r16
add r14.x, v3.x, r12.z
texld r15, r14, s0
mad r16, r15, r4.z, r16
add r14.x, v3.x, r12.w
texld r15, r14, s0
mad r16, r15, r4.w, r16
add r14.x, v3.x, r13.x
texld r15, r14, s0
mad r16, r15, r5.x, r16
add r14.x, v3.x, r13.y
texld r15, r14, s0
mad r16, r15, r5.y, r16
mad r17, r16, r10.w, r17
; row 2
mov r14.y, v4.y
add r14.x, v4.x, r12.x
texld r15, r14, s0
mul r16, r15, r4.x
add r14.x, v4.x, r12.y
texld r15, r14, s0
mad r16, r15, r4.y, r16
add r14.x, v4.x, r12.z
texld r15, r14, s0
mad r16, r15, r4.z, r16
add r14.x, v4.x, r12.w
texld r15, r14, s0
mad r16, r15, r4.w, r16
add r14.x, v4.x, r13.x
texld r15, r14, s0
mad r16, r15, r5.x, r16
add r14.x, v4.x, r13.y
texld r15, r14, s0
mad r16, r15, r5.y, r16
mad r17, r16, r11.x, r17
; row 3
mov r14.y, v5.y
add r14.x, v5.x, r12.x
texld r15, r14, s0
mul r16, r15, r4.x
add r14.x, v5.x, r12.y
texld r15, r14, s0
mad r16, r15, r4.y, r16
add r14.x, v5.x, r12.z
texld r15, r14, s0
mad r16, r15, r4.z, r16
add r14.x, v5.x, r12.w
texld r15, r14, s0
mad r16, r15, r4.w, r16
add r14.x, v5.x, r13.x
texld r15, r14, s0
mad r16, r15, r5.x, r16
add r14.x, v5.x, r13.y
texld r15, r14, s0
mad r16, r15, r5.y, r16
mad r17, r16, r11.y, r17
mov_sat r17, r17
mov oC0, r17
