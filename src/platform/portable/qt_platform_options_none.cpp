// Qt's platform plugins need no options of this program on Linux and macOS.
#include "platform/qt_platform_options.h"

namespace mirelo::platform {

void choose_qt_platform_options() {}

}  // namespace mirelo::platform
