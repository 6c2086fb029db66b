#pragma once
// What the desktop's credential store can tell without asking the user: whether an entry exists
// but sits in a locked collection. A read of such an entry comes back as "no such entry" when
// the unlock prompt was cancelled or could not be shown, which must not pass for "no key".
// Standard types only.

#include <optional>
#include <string>

namespace mirelo::platform {

// true: the store holds an entry under `service` and `account`, and only in locked collections;
// false: it holds an unlocked one, or none; nullopt: the store could not be asked (no session
// bus, no Secret Service) or the system has no such store. Never opens a prompt.
std::optional<bool> credential_entry_is_locked(const std::string& service,
                                               const std::string& account);

}  // namespace mirelo::platform
