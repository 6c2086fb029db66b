#pragma once
// How the windows word a failure: the texts the HTTP client and the engines give are the
// service's own ("Connection error.", "Error code: 401 - {...}"), in English and without a hint.
// The windows lead with a Japanese line that says what to do, and show the service's text after
// it, with a JSON error answer reduced to the message it carries.

#include <QString>

namespace mirelo::failure_text {

struct Advice {
    // What to do, in Japanese; empty when the failure has no hint.
    QString text;
    // The API key was refused: the settings' key page is where to go.
    bool about_key = false;
};

// The hint for a failure text; an empty one when none fits.
Advice advice_for(const QString& failure);

// The failure text with a JSON error answer ("Error code: 503 - {"error": {"message": ...}}")
// reduced to its status and decoded message; any other text as it is.
QString readable(const QString& failure);

// The service's own words in short: the decoded message of an error answer with its status
// ("Invalid API Key (401)"), or the failure text as it is.
QString service_text(const QString& failure);

// The hint's line and the readable text below it, or the readable text alone.
QString with_advice(const QString& failure);

}  // namespace mirelo::failure_text
