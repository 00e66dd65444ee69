/*
 * Keeps the rules pointer in an atomic, so setting and reading it from different threads never
 * tears.
 */
#include "graphics/device/display_settings_rules.h"

#include <atomic>

namespace {

std::atomic<IDisplaySettingsRules*> g_rules{nullptr};

} // namespace

void SetDisplaySettingsRules(IDisplaySettingsRules* rules) {
    g_rules.store(rules);
}

IDisplaySettingsRules* GetDisplaySettingsRules() {
    return g_rules.load();
}
