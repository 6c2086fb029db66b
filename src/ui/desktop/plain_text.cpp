#include "ui/desktop/plain_text.h"

#include <QLabel>
#include <QTextDocument>

namespace mirelo {

void show_labels_as_plain_text(QWidget* root) {
    if (root == nullptr) {
        return;
    }
    QList<QLabel*> labels = root->findChildren<QLabel*>();
    if (auto* label = qobject_cast<QLabel*>(root)) {
        labels.append(label);
    }
    for (QLabel* label : labels) {
        if (label->textFormat() == Qt::AutoText) {
            label->setTextFormat(Qt::PlainText);
        }
    }
}

QString plain_tooltip(const QString& text) {
    // A text Qt would not take for markup is shown as it is already.
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    // Escaped, the text has no tags left; the paragraph makes the tooltip take it as markup, so
    // the entities read as the characters they stand for, and keeps its line breaks.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

}  // namespace mirelo
