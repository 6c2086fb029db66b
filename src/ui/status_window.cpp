#include "ui/status_window.h"

#include <cstdint>

#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/app_windows.h"
#include "platform/platform.h"
#include "platform/taskbar.h"
#include "ui/desktop/failure_text.h"
#include "ui/desktop/plain_text.h"
#include "ui/desktop/translucency.h"
#include "ui/drop_shadow.h"

namespace mirelo {
namespace {

// The first `count` characters (code points) of `text`.
QString first_chars(const QString& text, int count) {
    const QList<uint> code_points = text.toUcs4();
    if (code_points.size() <= count) {
        return text;
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(code_points.constData()), count);
}

qsizetype char_count(const QString& text) {
    return text.toUcs4().size();
}

// The window must never take the focus from the application the text is pasted into: the paste
// keystroke goes to whichever window is active. On Windows it stays a top-level Window (not a
// Tool) and is kept from activation as everywhere else.
Qt::WindowFlags status_window_flags() {
    Qt::WindowFlags flags =
        Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus;
    if (platform::is_windows()) {
        flags |= Qt::Window;
    } else {
        flags |= Qt::Tool;
    }
    return flags;
}

const QString RECORDING_STYLE = QStringLiteral("color: #ff6b6b; font-weight: 600;");
const QString PROCESSING_STYLE = QStringLiteral("color: #ffcc00; font-weight: 600;");
const QString DONE_STYLE = QStringLiteral("color: #4ade80; font-weight: 600;");
const QString ERROR_STYLE = QStringLiteral("color: #ff6b6b; font-weight: 600;");
// A hint and the service's words take a line each: a little smaller, so a hint of 14 Japanese
// characters fits the line beside the pulse.
const QString HINTED_ERROR_STYLE =
    QStringLiteral("color: #ff6b6b; font-weight: 600; font-size: 13px;");
const QString IDLE_STYLE = QStringLiteral("color: rgba(255, 255, 255, 0.8); font-weight: 500;");

constexpr int SHADOW_BLUR = 30;
const QColor SHADOW_COLOR(0, 0, 0, 100);
constexpr QPoint SHADOW_OFFSET(0, 4);

}  // namespace

StatusWindow::StatusWindow(QWidget* parent)
    : QWidget(parent, status_window_flags()), _diag_timer(new QTimer(this)) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Without a compositing manager the see-through corners would show black: the panel then
    // fills the window, opaque and square.
    translucent_ = translucent_windows_shown();
    if (translucent_) {
        setAttribute(Qt::WA_TranslucentBackground);
    } else {
        setProperty(OPAQUE_PROPERTY, true);
    }
    setObjectName(QStringLiteral("StatusWindow"));
    // The window never takes the focus, so it is never the active window: without this its
    // tooltip (the whole done or error text) would never show.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setFixedSize(WIDTH, HEIGHT);
    QObject::connect(_diag_timer, &QTimer::timeout, this, [this] { _refresh_input_diag(); });
    _build_layout();
    _place_on_screen();
}

void StatusWindow::_build_layout() {
    // The contents are taller than the fixed window (pulse 60, bars 40, the diagnostics line) and
    // the diagnostics line is wide, so the margins and spacings are tighter than a roomier
    // window would use; the order of the elements is the same.
    auto* outer = new QVBoxLayout(this);
    if (translucent_) {
        outer->setContentsMargins(12, 4, 12, 4);
    } else {
        outer->setContentsMargins(0, 0, 0, 0);
    }
    outer->setSpacing(8);

    auto* container = new QFrame(this);
    panel_ = container;
    container->setObjectName(QStringLiteral("StatusWindow"));
    if (!translucent_) {
        container->setProperty(OPAQUE_PROPERTY, true);
    }
    outer->addWidget(container);

    auto* rows = new QVBoxLayout(container);
    rows->setContentsMargins(12, 6, 12, 6);
    rows->setSpacing(2);

    auto* top_row = new QHBoxLayout();
    top_row->setContentsMargins(0, 0, 0, 0);
    pulse = new PulseIndicator(container);
    top_row->addWidget(pulse);

    auto* label_column = new QVBoxLayout();
    label_column->setSpacing(2);
    status_label = new ElidedLabel(QStringLiteral("待機中"), container);
    status_label->setObjectName(QStringLiteral("StatusText"));
    QFont font(
        platform::is_windows() ? QStringLiteral("Segoe UI") : QStringLiteral(".AppleSystemUIFont"),
        13, QFont::DemiBold);
    status_label->setFont(font);
    engine_label = new QLabel(container);
    engine_label->setObjectName(QStringLiteral("StatusEngineInfo"));
    label_column->addStretch();
    label_column->addWidget(status_label);
    label_column->addWidget(engine_label);
    label_column->addStretch();
    // The texts take the row's free width (they are cut to it); the stretch after them keeps
    // them at the left.
    top_row->addLayout(label_column, 1);
    top_row->addStretch();

    rows->addLayout(top_row);

    // The resend offer shares the level display's row: the bars are flat in the error state,
    // and the state text keeps its whole width.
    auto* level_row = new QHBoxLayout();
    level_row->setContentsMargins(0, 0, 0, 0);
    waveform = new WaveformWidget(container);
    level_row->addWidget(waveform, 1);
    // The window never takes the focus, so the paste of a resend still reaches the
    // application the user was typing in.
    resend_button = new QPushButton(QStringLiteral("再送信"), container);
    resend_button->setObjectName(QStringLiteral("StatusResendButton"));
    resend_button->setFocusPolicy(Qt::NoFocus);
    resend_button->setCursor(Qt::PointingHandCursor);
    resend_button->setFixedHeight(24);
    resend_button->setStyleSheet(QStringLiteral(
        "QPushButton { background: rgba(0, 210, 255, 0.15); color: #00d2ff; "
        "border: 1px solid rgba(0, 210, 255, 0.4); border-radius: 6px; padding: 0 10px; "
        "font-weight: 600; }"
        "QPushButton:hover { background: rgba(0, 210, 255, 0.3); }"));
    resend_button->hide();
    QObject::connect(resend_button, &QPushButton::clicked, this, [this] { _request_resend(); });
    level_row->addWidget(resend_button);
    // A refused API key is mended in the settings: the error offers the way there.
    settings_button = new QPushButton(QStringLiteral("設定を開く"), container);
    settings_button->setObjectName(QStringLiteral("StatusSettingsButton"));
    settings_button->setFocusPolicy(Qt::NoFocus);
    settings_button->setCursor(Qt::PointingHandCursor);
    settings_button->setFixedHeight(24);
    settings_button->setStyleSheet(resend_button->styleSheet());
    settings_button->hide();
    QObject::connect(settings_button, &QPushButton::clicked, this, [this] {
        if (on_open_settings_requested) {
            on_open_settings_requested();
        }
    });
    level_row->addWidget(settings_button);
    rows->addLayout(level_row);

    status_label->installEventFilter(this);

    input_diag_label = new ElidedLabel(QStringLiteral("マイク: - | RMS: -"), container);
    input_diag_label->setObjectName(QStringLiteral("StatusEngineInfo"));
    rows->addWidget(input_diag_label);
    // The texts, device and engine names come from the service, the system and the user.
    show_labels_as_plain_text(container);

    // The translucent window paints the panel's shadow itself (paintEvent); an opaque window
    // has no room around the panel for one.
}

void StatusWindow::_make_panel_shadow() {
    // The panel's own look (the stylesheet's rounded background), without its contents.
    const qreal ratio = devicePixelRatioF();
    QImage shape(panel_->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    shape.setDevicePixelRatio(ratio);
    shape.fill(Qt::transparent);
    panel_->render(&shape, QPoint(), QRegion(), QWidget::RenderFlags());
    const auto scaled = [ratio](QPoint point) {
        return QPoint(qRound(point.x() * ratio), qRound(point.y() * ratio));
    };
    shadow_ = drop_shadow(shape, scaled(panel_->pos()), size() * ratio, qRound(SHADOW_BLUR * ratio),
                          SHADOW_COLOR, scaled(SHADOW_OFFSET));
    shadow_.setDevicePixelRatio(ratio);
}

void StatusWindow::paintEvent(QPaintEvent* event) {
    if (!translucent_ || shadow_.isNull()) {
        QWidget::paintEvent(event);
        return;
    }
    // A frame of the pulse repaints only its own corner of the shadow: one copy of pixels.
    QPainter painter(this);
    painter.setClipRegion(event->region());
    painter.drawImage(QPoint(0, 0), shadow_);
}

void StatusWindow::changeEvent(QEvent* event) {
    // The panel's shape may have changed with the stylesheet.
    if (event->type() == QEvent::StyleChange && translucent_) {
        if (isVisible()) {
            _make_panel_shadow();
        } else {
            shadow_ = QImage();  // made again at the next show
        }
    }
    QWidget::changeEvent(event);
}

void StatusWindow::_place_on_screen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    move(area.right() - width() - SCREEN_MARGIN, area.bottom() - height() - SCREEN_MARGIN);
}

void StatusWindow::set_recording() {
    _withdraw_pending_hides();
    _level_shown = true;
    _show_state(QStringLiteral("録音中..."), RECORDING_STYLE);
    pulse->start();
    waveform->start();
    _refresh_input_diag();
    _diag_timer->start(DIAG_REFRESH_MS);
    show();
    raise();
    if (!platform::is_windows()) {
        _macos_float_window(this);
    }
}

void StatusWindow::set_processing() {
    _show_state(QStringLiteral("処理中..."), PROCESSING_STYLE);
    _stop_activity();
}

void StatusWindow::set_done(const QString& text_preview) {
    QString text = QStringLiteral("完了");
    if (!text_preview.isEmpty()) {
        QString preview = first_chars(text_preview, PREVIEW_CHARS);
        if (char_count(text_preview) > PREVIEW_CHARS) {
            preview += QStringLiteral("...");
        }
        text = QStringLiteral("完了: ") + preview;
    }
    const QString whole = text_preview.isEmpty() ? text : QStringLiteral("完了: ") + text_preview;
    _show_state(text, DONE_STYLE, whole);
    _stop_activity();
    _level_shown = false;
    _refresh_input_diag();
    _schedule_hide(DONE_HIDE_MS);
}

void StatusWindow::set_error(const QString& message) {
    // The message is not cut at a character count: the reason of a service error comes after
    // "Error code: 401 - " and would be lost. The label wraps it onto two lines and marks a cut.
    // A failure the user can act on leads with what to do, the service's own words below it.
    const failure_text::Advice advice = failure_text::advice_for(message);
    if (advice.text.isEmpty()) {
        _show_state(QStringLiteral("エラー: ") + failure_text::readable(message), ERROR_STYLE,
                    QStringLiteral("エラー: ") + message, ERROR_LINES);
    } else {
        const QString lead = advice.text + QLatin1Char('\n');
        _show_state(lead + failure_text::service_text(message), HINTED_ERROR_STYLE, lead + message,
                    ERROR_LINES);
    }
    _settings_offered = advice.about_key;
    settings_button->setVisible(_settings_offered);
    _in_error = true;
    _stop_activity();
    // An offer stays long enough to reach its button.
    _schedule_hide(_settings_offered ? RESEND_OFFER_HIDE_MS : ERROR_HIDE_MS);
}

void StatusWindow::set_resending() {
    _withdraw_pending_hides();
    _show_state(QStringLiteral("処理中..."), PROCESSING_STYLE);
    _stop_activity();
    show();
    raise();
    if (!platform::is_windows()) {
        _macos_float_window(this);
    }
}

void StatusWindow::offer_resend(const QString& record_id) {
    if (!_in_error || record_id.isEmpty()) {
        return;
    }
    _offered_resend = record_id;
    resend_button->show();
    status_label->setCursor(Qt::PointingHandCursor);
    status_label->setToolTip(QStringLiteral("クリックすると録音を再送信します"));
    _withdraw_pending_hides();
    _schedule_hide(RESEND_OFFER_HIDE_MS);
}

void StatusWindow::_request_resend() {
    const QString record = _offered_resend;
    if (record.isEmpty()) {
        return;
    }
    _withdraw_resend_offer();
    if (on_resend_requested) {
        on_resend_requested(record);
    }
}

void StatusWindow::_withdraw_resend_offer() {
    _offered_resend.clear();
    resend_button->hide();
    status_label->unsetCursor();
    status_label->setToolTip(QString());
}

void StatusWindow::showEvent(QShowEvent* event) {
    // Sent before the window is mapped: the place to mark it, each time, as a window that has no
    // business in taskbars and pagers (tint2 showed "mirelo" there while it was shown).
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        platform::keep_out_of_taskbars(static_cast<std::uintptr_t>(winId()));
    }
    // The layout stands by now; the panel's place and size never change after the first show.
    if (translucent_ && shadow_.isNull()) {
        _make_panel_shadow();
    }
    QWidget::showEvent(event);
}

bool StatusWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == status_label && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
        !_offered_resend.isEmpty()) {
        _request_resend();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void StatusWindow::set_copied(const QString& notice) {
    _show_state(notice, DONE_STYLE);
    _stop_activity();
    _schedule_hide(DONE_HIDE_MS);
}

void StatusWindow::set_warning(const QString& notice, const QString& reason) {
    const QString whole = reason.isEmpty() ? notice : notice + QStringLiteral("\n") + reason;
    _show_state(whole, ERROR_STYLE, whole, ERROR_LINES);
    _stop_activity();
    show();
    raise();
    _schedule_hide(RESEND_OFFER_HIDE_MS);
}

void StatusWindow::set_idle() {
    _show_state(QStringLiteral("待機中"), IDLE_STYLE);
    _stop_activity();
}

void StatusWindow::set_engine_info(const QString& info) {
    engine_label->setText(info);
}

void StatusWindow::set_input_info_callback(InputInfoSource callback) {
    _input_info_callback = std::move(callback);
    _refresh_input_diag();
}

void StatusWindow::_refresh_input_diag() {
    if (!_input_info_callback) {
        return;
    }
    try {
        const InputInfo info = _input_info_callback().value_or(InputInfo{});
        QString device = device_display_name(info.device ? *info.device : std::string());
        if (char_count(device) > DEVICE_CHARS) {
            device = first_chars(device, DEVICE_CHARS) + QStringLiteral("...");
        }
        // The level is a figure of the take in progress; once the text is delivered it says
        // nothing any more.
        QString rms_part;
        if (_level_shown) {
            const double level = info.rms.value_or(0.0);
            rms_part = QStringLiteral(" | RMS: ") + QString::number(level, 'f', 1);
        }
        input_diag_label->setText(QStringLiteral("マイク: ") + device + rms_part);
        // A wide device name (Japanese, for one) is shortened, never the level.
        input_diag_label->set_kept_tail_length(rms_part.size());
    } catch (...) {
        // A failing source leaves the line as it was; the refresh timer keeps running.
    }
}

QString StatusWindow::device_display_name(const std::string& label) {
    // The capture's label: "default" before the first take, "default (unresolved)", "default ->
    // <device>" for the system default, a device's name otherwise. The sound server's own
    // devices ("default", "pulse", ...) name nothing the user chose.
    static const char* const SERVER_DEVICES[] = {"default", "pulse", "pipewire", "sysdefault"};
    const QString text = QString::fromStdString(label).trimmed();
    if (text.isEmpty() || text == QLatin1String("default") ||
        text == QLatin1String("default (unresolved)")) {
        return QStringLiteral("既定のマイク");
    }
    const QString default_prefix = QStringLiteral("default -> ");
    if (!text.startsWith(default_prefix)) {
        return text;
    }
    const QString device = text.mid(default_prefix.size()).trimmed();
    for (const char* server_device : SERVER_DEVICES) {
        if (device.isEmpty() || device == QLatin1String(server_device)) {
            return QStringLiteral("既定のマイク");
        }
    }
    return QStringLiteral("既定のマイク (") + device + QLatin1Char(')');
}

void StatusWindow::_macos_float_window(QWidget* widget) {
    // WindowStaysOnTopHint already keeps the window above others on X11 and Windows; the macOS
    // window server needs the floating level on top of it (the platform does nothing elsewhere).
    if (widget == nullptr || widget->window() == nullptr) {
        return;
    }
    platform::float_window_above_others(static_cast<std::uintptr_t>(widget->window()->winId()));
}

std::vector<QTimer*> StatusWindow::pending_hides() const {
    std::vector<QTimer*> timers;
    for (QTimer* timer :
         findChildren<QTimer*>(QLatin1String(HIDE_TIMER_NAME), Qt::FindDirectChildrenOnly)) {
        if (timer->isActive()) {
            timers.push_back(timer);
        }
    }
    return timers;
}

void StatusWindow::_stop_activity() {
    pulse->stop();
    waveform->stop();
    _diag_timer->stop();
}

void StatusWindow::_schedule_hide(int delay_ms) {
    // Each call gets a timer of its own: a later state does not move an earlier hide.
    auto* timer = new QTimer(this);
    timer->setObjectName(QLatin1String(HIDE_TIMER_NAME));
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, this, [this, timer] {
        hide();
        timer->deleteLater();
    });
    timer->start(delay_ms);
}

void StatusWindow::_withdraw_pending_hides() {
    for (QTimer* timer : pending_hides()) {
        timer->stop();
        timer->deleteLater();
    }
}

void StatusWindow::_show_state(const QString& text, const QString& style, const QString& whole,
                               int lines) {
    status_label->set_max_lines(lines);
    _in_error = false;
    _settings_offered = false;
    settings_button->hide();
    _withdraw_resend_offer();
    status_label->setText(text);
    status_label->setStyleSheet(style);
    setToolTip(plain_tooltip(whole));
}

}  // namespace mirelo
