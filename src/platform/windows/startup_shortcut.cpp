/*
 * Creates or removes the shortcut in the user's Startup folder that starts the program at login.
 * _set_startup_windows drives it: it makes sure the folder exists, deletes the older shortcut, and
 * then either deletes the current one or picks a target and writes it. Writing goes through the
 * WScript.Shell COM object, wrapped by small owning classes for the apartment, the arguments and
 * the interface pointers. If that object cannot be created, a PowerShell child process runs an
 * equivalent one-line script, and its exit status and the resulting file are both checked.
 * Failures are thrown as std::runtime_error, except a failed removal of the older shortcut, which
 * becomes a warning.
 */
#include "platform/windows/startup_shortcut.h"

#include <windows.h>

#include <oleauto.h>
#include <shlobj.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/windows/win_text.h"

namespace mirelo::platform::windows {

namespace {

// One minute; after that the child is terminated and the registration fails.
constexpr DWORD kPowerShellTimeoutMs = 60000;
// Keeps a long PowerShell error from swelling the exception message it is added to.
constexpr size_t kMaxReportedOutput = 500;

// Used while building error messages, where a second exception from the conversion would hide the
// real failure; text that cannot be converted becomes "?".
std::string utf8(const std::wstring& text) {
    try {
        return wide_to_utf8(text);
    } catch (const std::exception&) {
        return "?";
    }
}

bool path_exists(const std::wstring& path) {
    // True for folders as well as files. A failed query of whatever cause, not just a missing
    // path, reads as "does not exist".
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Paths from Qt use forward slashes; the shortcut gets the system's own form.
std::wstring native_path(const std::filesystem::path& path) {
    // make_preferred changes the path in place, so it works on a copy of the const argument.
    return std::filesystem::path(path).make_preferred().wstring();
}

std::wstring environment_variable(const wchar_t* name) {
    // The size query counts the terminating null, while the second call returns the length without
    // it: a value of 4 characters gives needed = 5 and length = 4. Zero means the variable is not
    // set.
    const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0) {
        return {};
    }
    std::wstring value(needed, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), needed);
    // Cuts off the terminator. If the value grew between the two calls, the second returns a size
    // that does not fit, and the result is empty, as for an unset variable.
    value.resize(length < needed ? length : 0);
    return value;
}

std::wstring roaming_app_data() {
    std::wstring app_data = environment_variable(L"APPDATA");
    if (!app_data.empty()) {
        return app_data;
    }
    wchar_t* known = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known);
    if (SUCCEEDED(result) && known != nullptr) {
        app_data = known;
    }
    // The buffer belongs to the caller whether or not the lookup succeeded; freeing null does
    // nothing.
    CoTaskMemFree(known);
    if (app_data.empty()) {
        throw std::runtime_error("the application data folder is unknown (APPDATA is not set)");
    }
    return app_data;
}

void ensure_directory(const std::wstring& path) {
    // Creates missing parent folders too. The error code is the return value itself, so
    // GetLastError is not consulted, and a folder that is already there counts as success.
    const int result = SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
    if (result != ERROR_SUCCESS && result != ERROR_ALREADY_EXISTS && result != ERROR_FILE_EXISTS) {
        throw std::runtime_error("cannot create the Startup folder " + utf8(path) + ": " +
                                 windows_error_text(static_cast<DWORD>(result)));
    }
}

// --- WScript.Shell through IDispatch ---------------------------------------------------------

// Joins the calling thread's COM apartment, or uses the one it already has (Qt's GUI thread).
class ComApartment {
  public:
    ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComApartment() {
        // S_FALSE, meaning the thread was already initialised this way, is a success too and needs
        // its own CoUninitialize. A failure, as on a thread that already chose the multithreaded
        // model, must not be balanced, or it would undo someone else's initialisation.
        if (SUCCEEDED(result_)) {
            CoUninitialize();
        }
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

  private:
    HRESULT result_;
};

// Owns one VARIANT: VariantClear in the destructor frees a string or releases an object, whichever
// the value holds by then.
class Variant {
  public:
    Variant() { VariantInit(&value_); }
    explicit Variant(const std::wstring& text) {
        VariantInit(&value_);
        value_.vt = VT_BSTR;
        value_.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        // Null can only mean lack of memory, since an empty text still gets a real string of
        // length zero.
        if (value_.bstrVal == nullptr) {
            value_.vt = VT_EMPTY;
            throw std::runtime_error("out of memory for a COM string");
        }
    }
    ~Variant() { VariantClear(&value_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    VARIANT* get() { return &value_; }

  private:
    VARIANT value_;
};

// Owns one reference to an automation object and calls its members by name. The constructor takes
// over the caller's reference without adding one; a moved-from Dispatch holds null and must not be
// called again.
class Dispatch {
  public:
    explicit Dispatch(IDispatch* object) : object_(object) {}
    ~Dispatch() {
        if (object_ != nullptr) {
            object_->Release();
        }
    }
    Dispatch(const Dispatch&) = delete;
    Dispatch& operator=(const Dispatch&) = delete;

    // Calls a method with one text argument and returns the object it yields.
    Dispatch call_for_object(const wchar_t* method, const std::wstring& argument) {
        Variant arg(argument);
        Variant result;
        // One positional argument and no named ones; the variant stays owned by arg, which
        // outlives the call.
        DISPPARAMS params{arg.get(), nullptr, 1, 0};
        invoke(method, DISPATCH_METHOD, params, result.get());
        if (result.get()->vt != VT_DISPATCH || result.get()->pdispVal == nullptr) {
            throw std::runtime_error(utf8(method) + " returned no object");
        }
        IDispatch* object = result.get()->pdispVal;
        // The result variant releases its reference when this function ends, so the returned
        // Dispatch needs one of its own: the count goes up by one here and down by one when the
        // variant is cleared.
        object->AddRef();
        return Dispatch(object);
    }

    void call(const wchar_t* method) {
        DISPPARAMS params{nullptr, nullptr, 0, 0};
        // A returned value is not needed, but receiving it in a Variant makes sure that it is
        // freed.
        Variant result;
        invoke(method, DISPATCH_METHOD, params, result.get());
    }

    void put(const wchar_t* property, const std::wstring& value) {
        Variant arg(value);
        // Automation expects the new value of a property as a named argument with this special id,
        // hence the counts of one argument, one of them named.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{arg.get(), &named, 1, 1};
        invoke(property, DISPATCH_PROPERTYPUT, params, nullptr);
    }

    // Lets a Dispatch be placed in the std::optional of create_shell_object; the source is left
    // null so the reference is released once.
    Dispatch(Dispatch&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}

  private:
    void invoke(const wchar_t* name, WORD kind, DISPPARAMS& params, VARIANT* result) {
        // The interface asks for a non-const pointer but only reads the name.
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        DISPID id = 0;
        // Late binding: the member's id is looked up by name on every call, so an object without
        // that member fails here, before anything is invoked.
        HRESULT hr = object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        if (FAILED(hr)) {
            throw std::runtime_error("WScript.Shell has no " + utf8(name) + ": " +
                                     hresult_text(hr));
        }
        EXCEPINFO exception{};
        hr = object_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, kind, &params, result, &exception,
                             nullptr);
        std::wstring description;
        // The three strings belong to the caller. The description is copied first and all are
        // freed before the throw below, so the error path leaks nothing; SysFreeString accepts
        // null.
        if (exception.bstrDescription != nullptr) {
            description = exception.bstrDescription;
        }
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrHelpFile);
        if (FAILED(hr)) {
            std::string message = "WScript.Shell " + utf8(name) + " failed: " + hresult_text(hr);
            // The result code is often just a general "exception occurred", and the object's own
            // description then carries the real reason.
            if (!description.empty()) {
                message += ": " + utf8(description);
            }
            throw std::runtime_error(message);
        }
    }

    IDispatch* object_;
};

// The shell object, or nothing when it cannot be created (then PowerShell takes over).
std::optional<Dispatch> create_shell_object(const std::wstring& prog_id) {
    CLSID clsid{};
    // An id that is not registered is no error here: the empty result sends the caller to
    // PowerShell.
    if (FAILED(CLSIDFromProgID(prog_id.c_str(), &clsid))) {
        return std::nullopt;
    }
    IDispatch* object = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                IID_IDispatch, reinterpret_cast<void**>(&object))) ||
        object == nullptr) {
        return std::nullopt;
    }
    // The reference obtained from CoCreateInstance passes to the Dispatch, so no Release is needed
    // here.
    return Dispatch(object);
}

void write_shortcut_with_shell(Dispatch& shell, const std::wstring& shortcut_path,
                               const ShortcutProperties& properties) {
    // This only yields an object in memory; the file is written by Save at the end. A property
    // that is refused therefore throws before the shortcut on disk is touched.
    Dispatch shortcut = shell.call_for_object(L"CreateShortcut", shortcut_path);
    shortcut.put(L"TargetPath", properties.target_path);
    shortcut.put(L"Arguments", properties.arguments);
    shortcut.put(L"WorkingDirectory", properties.working_directory);
    // WORKAROUND: Wine's WScript.Shell refuses an IconLocation without ",index"; Windows reads a
    // bare path as index 0, so ",0" names the same icon on both.
    shortcut.put(L"IconLocation", properties.icon_location + L",0");
    shortcut.put(L"Description", properties.description);
    shortcut.call(L"Save");
}

// --- PowerShell fallback ---------------------------------------------------------------------

class Handle {
  public:
    explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
    ~Handle() {
        // Both values mean "no handle", since CreateFileW reports failure as INVALID_HANDLE_VALUE
        // and other calls use null.
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

  private:
    HANDLE handle_;
};

// A temporary file for the child's output: no pipe to drain while waiting, deleted on close.
Handle create_output_file() {
    wchar_t directory[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    // With 0 as its number, GetTempFileNameW picks a free name and creates the file to reserve it;
    // CREATE_ALWAYS below then opens that same file again.
    if (GetTempPathW(MAX_PATH + 1, directory) == 0 ||
        GetTempFileNameW(directory, L"mir", 0, name) == 0) {
        return Handle();
    }
    // The TRUE makes the handle inheritable; without it the child could not write to the file.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return Handle(CreateFileW(
        name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
}

std::string read_output(HANDLE file) {
    std::string bytes;
    // The child's inherited handle shares its file position with this one, which now stands after
    // the child's last output, so reading has to start over from the beginning.
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
        return bytes;
    }
    char buffer[4096];
    DWORD read = 0;
    // The limit is tested before each read: sixteen full reads of 4096 bytes reach 65536 and end
    // the loop, however much more the child wrote.
    while (bytes.size() < 65536 && ReadFile(file, buffer, sizeof buffer, &read, nullptr) &&
           read > 0) {
        bytes.append(buffer, read);
    }
    // Console programs write in the OEM code page when their output is redirected.
    std::wstring wide;
    if (!bytes.empty()) {
        // First call for the length, second for the text. The byte count is passed explicitly, so
        // no terminator is needed or counted.
        const int needed = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(),
                                               static_cast<int>(bytes.size()), nullptr, 0);
        wide.resize(static_cast<size_t>(needed > 0 ? needed : 0));
        if (needed > 0) {
            MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()),
                                wide.data(), needed);
        }
    }
    std::string text = utf8(wide);
    // Output usually ends in a line break, which would otherwise end up inside the exception
    // message.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    if (text.size() > kMaxReportedOutput) {
        text.resize(kMaxReportedOutput);
        text += "...";
    }
    return text;
}

void write_shortcut_with_powershell(const std::wstring& powershell,
                                    const std::wstring& shortcut_path,
                                    const ShortcutProperties& properties) {
    // The script is quoted as a single argument, so its spaces do not split it and double quotes
    // inside its values reach PowerShell intact.
    std::wstring command_line =
        quote_command_line_argument(powershell) + L" -NoProfile -ExecutionPolicy Bypass -Command " +
        quote_command_line_argument(powershell_shortcut_script(shortcut_path, properties));
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Reading from NUL ends at once, so a child that asks for input does not sit there until the
    // timeout.
    Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr));
    Handle output = create_output_file();

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Redirection is all or nothing. If either handle is missing, the child still runs, only
    // without its output being captured for an error message.
    if (input.valid() && output.valid()) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = input.get();
        startup.hStdOutput = output.get();
        startup.hStdError = output.get();
    }
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer. Without
    // an application name the program is searched for by the first token, and handle inheritance
    // must be on for the redirected handles to work.
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &process)) {
        throw std::runtime_error("PowerShell could not be started: " +
                                 windows_error_text(GetLastError()));
    }
    // Both handles are owned from here on, so each throw below closes them.
    Handle process_handle(process.hProcess);
    Handle thread_handle(process.hThread);
    // A failed wait is treated like a timeout. Termination is only requested by TerminateProcess,
    // so a second wait gives the process up to five seconds to be gone.
    if (WaitForSingleObject(process.hProcess, kPowerShellTimeoutMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 5000);
        throw std::runtime_error("PowerShell did not finish creating the startup shortcut");
    }
    // Starts as a failure, so an exit code that cannot be read does not pass for success.
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    if (status != 0) {
        std::string message = "PowerShell failed to create the startup shortcut (exit status " +
                              std::to_string(status) + ")";
        const std::string text = output.valid() ? read_output(output.get()) : std::string();
        if (!text.empty()) {
            message += ": " + text;
        }
        throw std::runtime_error(message);
    }
    // A PowerShell that reports success without doing anything must not pass for a registration.
    if (!path_exists(shortcut_path)) {
        throw std::runtime_error("PowerShell did not create the startup shortcut: " +
                                 utf8(shortcut_path));
    }
}

}  // namespace

// Adds only the doubling, not the outer quotes: it's becomes it''s. The caller puts the single
// quotes around the result.
std::wstring _ps_quote(const std::wstring& text) {
    std::wstring quoted;
    quoted.reserve(text.size());
    for (wchar_t c : text) {
        quoted += c;
        if (c == L'\'') {
            quoted += L'\'';
        }
    }
    return quoted;
}

std::wstring powershell_shortcut_script(const std::wstring& shortcut_path,
                                        const ShortcutProperties& properties) {
    // In a single-quoted PowerShell string neither $ nor a backtick has a meaning, so a path with
    // such characters arrives literally; the single quote is the one character to escape.
    auto quoted = [](const std::wstring& value) { return L"'" + _ps_quote(value) + L"'"; };
    return L"$s=New-Object -ComObject WScript.Shell;"
           L"$sc=$s.CreateShortcut(" +
           quoted(shortcut_path) + L");" + L"$sc.TargetPath=" + quoted(properties.target_path) +
           L";" + L"$sc.Arguments=" + quoted(properties.arguments) + L";" +
           L"$sc.WorkingDirectory=" + quoted(properties.working_directory) + L";" +
           L"$sc.IconLocation=" + quoted(properties.icon_location) + L";" + L"$sc.Description=" +
           quoted(properties.description) + L";" + L"$sc.Save();";
}

std::wstring quote_command_line_argument(const std::wstring& argument) {
    // An empty argument must still be quoted, as "", or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring quoted = L"\"";
    // Counts the backslashes seen but not yet written, because how many to write depends on the
    // character after them.
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // Before a double quote each backslash is doubled and one more escapes the quote: one
            // backslash and a quote become three backslashes and a quote.
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            // Before other characters backslashes are literal and are written as they were, so the
            // separators in a path stay single.
            quoted.append(backslashes, L'\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring startup_folder() {
    return native_path(std::filesystem::path(roaming_app_data()) / L"Microsoft" / L"Windows" /
                       L"Start Menu" / L"Programs" / L"Startup");
}

StartupRegistration _set_startup_windows(bool enabled, const std::wstring& exe_path,
                                         const std::wstring& app_dir,
                                         const StartupRegistrationOptions& options) {
    StartupRegistration registration;
    const std::filesystem::path folder = startup_folder();
    ensure_directory(folder.wstring());

    const std::wstring old_shortcut = native_path(folder / kOldShortcutName);
    // The existence test keeps a shortcut that is simply absent, the normal case, from producing a
    // warning.
    if (path_exists(old_shortcut) && !DeleteFileW(old_shortcut.c_str())) {
        registration.warnings.push_back("旧ショートカット削除失敗: " +
                                        windows_error_text(GetLastError()));
    }

    const std::wstring shortcut = native_path(folder / kShortcutName);
    if (!enabled) {
        // Disabling twice is fine, since a missing shortcut is already the wanted state. One that
        // exists but cannot be deleted throws, because the program would still start at login.
        if (path_exists(shortcut) && !DeleteFileW(shortcut.c_str())) {
            throw std::runtime_error("cannot remove the startup shortcut " + utf8(shortcut) + ": " +
                                     windows_error_text(GetLastError()));
        }
        return registration;
    }

    const std::wstring directory = native_path(app_dir);
    const std::wstring script = native_path(std::filesystem::path(app_dir) / kHiddenStartScript);
    // The hidden start script in the program's folder is preferred when it is there; otherwise the
    // shortcut starts the executable directly.
    const std::wstring target = path_exists(script) ? script : native_path(exe_path);
    if (!path_exists(target)) {
        throw std::runtime_error("Startup target was not found: " + utf8(target));
    }
    // The values follow the member order of ShortcutProperties, and the target also serves as the
    // icon's source.
    const ShortcutProperties properties{target, L"", directory, target, kShortcutDescription};

    // Declared before the shell object so that it is destroyed after it: the COM references must
    // be released while the apartment still exists.
    ComApartment apartment;
    // PowerShell steps in only when the object cannot be created. A failure while writing through
    // it throws and does not try the fallback.
    if (std::optional<Dispatch> shell = create_shell_object(options.shell_prog_id)) {
        write_shortcut_with_shell(*shell, shortcut, properties);
    } else {
        write_shortcut_with_powershell(options.powershell, shortcut, properties);
    }
    registration.shortcut_path = shortcut;
    return registration;
}

}  // namespace mirelo::platform::windows
