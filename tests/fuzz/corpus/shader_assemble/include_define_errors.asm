ps_2_x
#define OUT oC0
#include "self"
setp_lt p0.x, r0.x, c0.y
(!p0.x) add r1, r2, r3
mov OUT, c[a0.x + 1]
bogus r0
