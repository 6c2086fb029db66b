// Every "#Name" selector of the stylesheet must name an object the windows really build; a rule
// whose name matches nothing styles nothing, silently.
#include <set>

#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <QTemporaryDir>

#include "history/history_store.h"
#include "support/fake_settings.h"
#include "support/settings_window_fakes.h"
#include "ui/history_window.h"
#include "ui/notice_window.h"
#include "ui/status_window.h"

namespace mirelo::testing {
namespace {

QString stylesheet_without_comments() {
    QFile file(QStringLiteral(MIRELO_SOURCE_DIR "/resources/style.qss"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    // The lazy .*? ends each match at the nearest closing mark, so the rules between two comments
    // survive. The option lets a comment run over several lines.
    static const QRegularExpression comment(QStringLiteral("/\\*.*?\\*/"),
                                            QRegularExpression::DotMatchesEverythingOption);
    return text.remove(comment);
}

// The object names in the selectors (the text before each rule's braces), not the colours in
// the rules' bodies.
std::set<QString> selector_names(const QString& stylesheet) {
    std::set<QString> names;
    static const QRegularExpression id(QStringLiteral("#([A-Za-z_][A-Za-z0-9_]*)"));
    for (const QString& rule : stylesheet.split(QLatin1Char('}'))) {
        // The cut at the brace turns "QFrame#Panel { color: #fff; }" into "QFrame#Panel ". Without
        // it "fff" would pass for an object name, since it starts with a letter.
        const QString selectors = rule.section(QLatin1Char('{'), 0, 0);
        for (const auto& match : id.globalMatch(selectors)) {
            names.insert(match.captured(1));
        }
    }
    return names;
}

void collect_names(const QObject& root, QSet<QString>& names) {
    // findChildren() walks all descendants but leaves out the root, so the root's own name is
    // added here. Unnamed objects add an empty string, which no selector can yield.
    names.insert(root.objectName());
    for (const QObject* child : root.findChildren<QObject*>()) {
        names.insert(child->objectName());
    }
}

TEST_F(SettingsWindowTest, EveryNameTheStylesheetSelectsIsAnObjectOfTheWindows) {
    auto window = make_window();
    StatusWindow status;
    NoticeWindow notices;
    notices.add(QStringLiteral("Mirelo"), QStringLiteral("お知らせ"));
    // Declared before the store and its window, so the folder is removed after both are gone.
    QTemporaryDir history_folder;
    FakeSettings history_settings;
    HistoryStore history(history_folder.path().toStdString(), history_settings);
    HistoryWindow history_window(history, [](const std::string&, platform::FocusTarget) {});
    QSet<QString> built;
    for (const QObject* root :
         std::initializer_list<const QObject*>{window.get(), &status, &notices, &history_window}) {
        collect_names(*root, built);
    }

    const std::set<QString> selected = selector_names(stylesheet_without_comments());
    // A stylesheet that could not be read gives no names, and the loop below would then pass
    // without checking one.
    ASSERT_FALSE(selected.empty());
    EXPECT_EQ(selected.count(QStringLiteral("4ade80")), 0u) << "colours are not selectors";
    for (const QString& name : selected) {
        EXPECT_TRUE(built.contains(name))
            << "style.qss selects #" << name.toStdString() << ", which no window builds";
    }
}

}  // namespace
}  // namespace mirelo::testing
