// Opening the scripts' registry keys below the game's key.

#include "app/registry/script_registry.h"

#include <string>

#include "app/display/setting_read.h"
#include "app/hub/system_context.h"
#include "app/settings/setting_tables.h"
#include "core/errors/exception.h"
#include "core/system/registry_key.h"

namespace reg = platform::registry;

bool OpenScriptRegistryKey(smart_ptr<CRegistryKey>& key, const char16_t* subKey, std::uint32_t mode) {
    const CSystemContext* context = GetSystemContext();
    if (context == nullptr)
        throw smart_ptr_exception(1);
    const std::u16string gameKey = setting_read::Text(*context->GetSystemSettings(), system_setting::RegistryKey);
    key.Create();
    // Without a key of its own the sub-key would sit directly under
    // "Software\", beside other programs' keys.
    bool named = false;
    for (char16_t c : gameKey)
        named = named || c != u'\\';
    if (!named || mode > 1)
        return false;
    std::u16string path = u"Software\\" + gameKey + u"\\";
    if (subKey != nullptr)
        path += subKey;
    const std::int32_t status = mode == 0 ? key->Create(reg::HKEY_CURRENT_USER, path.c_str(), reg::KEY_ALL_ACCESS)
                                          : key->Open(reg::HKEY_CURRENT_USER, path.c_str(), reg::KEY_ALL_ACCESS);
    return status == reg::ERROR_SUCCESS;
}
