; Colour filter "sepia": the luma of texel * vertex colour with a fixed
; chroma (Cb -0.091, Cr 0.056) turned back to RGB, alpha kept.
; The luma weights are stored divided by 4 and the dot product scaled back
; with _x4: ps_1_x arithmetic stays within [-1, 1].
ps_1_1
def c0, 0.0747275, 0.1466525, 0.02862, 0
; R, G and B offsets of the fixed chroma: 1.402 Cr, -0.34414 Cb - 0.71414 Cr, 1.772 Cb
def c1, 0.078512, -0.0086751, -0.161252, 0
tex t0
mul r0, t0, v0
dp3_x4 r1, r0, c0
add_sat r0.rgb, r1, c1
