#pragma once
// Texts that came from a speech service, a file or the user are shown as they are. Qt renders a
// label's, a message box's or a tooltip's text as HTML when it looks like HTML: a recognised
// "<b>…</b><img src=…>" would show bold and load the image from disk, and an HTML error body
// would lose everything after its first tag. Labels and message boxes that show such texts take
// Qt::PlainText; a tooltip has no such switch, so its text goes through plain_tooltip().

#include <QString>

class QWidget;

namespace mirelo {

// Every label under `root` (and `root` itself) that would guess its format shows plain text; a
// label set to rich text on purpose (a link) keeps it.
void show_labels_as_plain_text(QWidget* root);

// A tooltip that shows `text` character for character, line breaks kept: the text itself when Qt
// would not take it for markup, escaped markup otherwise.
QString plain_tooltip(const QString& text);

}  // namespace mirelo
