#include <stdlib.h>

#include "platform/qt_platform_options.h"

namespace mirelo::platform {

void choose_qt_platform_options() {
    const wchar_t* chosen = _wgetenv(L"QT_QPA_PLATFORM");
    if (chosen != nullptr && *chosen != L'\0') {
        return;
    }
    _wputenv_s(L"QT_QPA_PLATFORM", L"windows:fontengine=directwrite");
}

}  // namespace mirelo::platform
