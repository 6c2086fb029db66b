#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include "platform/device_change_probe.h"

namespace mirelo::platform {
namespace {

// WORKAROUND: every Pa_Initialize makes ALSA probe its whole configuration (and the JACK plugin
// try to reach a JACK server), and both libraries print dozens of lines to standard error that
// are not this program's messages. ALSA offers an error handler; JACK's setters are looked up at
// run time so the program neither links nor needs JACK.
void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}

void ignore_jack_message(const char*) {}

using JackMessageSetter = void (*)(void (*)(const char*));

void set_jack_function(const char* setter_name) {
    void* symbol = dlsym(RTLD_DEFAULT, setter_name);
    if (symbol == nullptr) {
        void* jack = dlopen("libjack.so.0", RTLD_LAZY | RTLD_NOLOAD);
        if (jack == nullptr) {
            return;
        }
        symbol = dlsym(jack, setter_name);
        dlclose(jack);
        if (symbol == nullptr) {
            return;
        }
    }
    reinterpret_cast<JackMessageSetter>(symbol)(&ignore_jack_message);
}

}  // namespace

void silence_audio_backend_messages() {
    snd_lib_error_set_handler(&ignore_alsa_message);
    set_jack_function("jack_set_error_function");
    set_jack_function("jack_set_info_function");
}

}  // namespace mirelo::platform
