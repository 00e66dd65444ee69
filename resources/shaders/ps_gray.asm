; Colour filter "gray": the luma of texel * vertex colour in R, G and B.
ps_1_1
def c0, 0.299, 0.587, 0.114, 0
tex t0
mul r0, t0, v0
dp3 r0.rgb, r0, c0
