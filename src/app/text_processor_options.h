#pragma once
// The text processor's switches and dictionary as the settings hold them now. A switch that an
// outer switch turns off, and the dictionary while the dictionary is off, are not read, so a
// hand-edited value there draws no warning.

#include "settings/settings_manager.h"
#include "text/text_processor.h"

namespace mirelo {

inline TextProcessorOptions text_processor_options(const SettingsSource& settings) {
    TextProcessorOptions options;
    options.text_processing = settings.value(keys::enable_text_processing);
    if (options.text_processing) {
        options.filler_removal = settings.value(keys::enable_filler_removal);
        options.punctuation_fix = settings.value(keys::enable_punctuation_fix);
    }
    options.term_dictionary = settings.value(keys::enable_term_dictionary);
    if (options.term_dictionary) {
        options.user_dictionary = settings.value(keys::user_dictionary);
    }
    return options;
}

}  // namespace mirelo
