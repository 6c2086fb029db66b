#pragma once
// What a user reads in a tooltip: its markup rendered the way Qt renders tooltip markup.

#include <QString>
#include <QTextDocument>

namespace mirelo::testing {

inline QString shown_tooltip(const QString& tooltip) {
    if (!Qt::mightBeRichText(tooltip)) {
        return tooltip;
    }
    QTextDocument document;
    document.setHtml(tooltip);
    return document.toPlainText();
}

}  // namespace mirelo::testing
