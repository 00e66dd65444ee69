#pragma once
// Run-time detection of the processor's hash and cipher instructions. The
// accelerated paths can be switched off so the portable code stays testable.

namespace crypto_accel {

bool HasShaExtensions();
bool HasAesNi();
// When false, every digest and cipher uses its portable code.
void SetEnabled(bool enabled);
bool Enabled();

inline bool UseSha() {
    return Enabled() && HasShaExtensions();
}
inline bool UseAes() {
    return Enabled() && HasAesNi();
}

} // namespace crypto_accel
