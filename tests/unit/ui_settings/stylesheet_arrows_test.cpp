// The shipped stylesheet's arrows on combo and spin boxes, drawn by whatever Qt the program runs
// on (the Linux and the Windows build run this test): they come from images built into the
// program, which every Qt reads without an image plug-in, and are sharp at 100 %, 150 % and
// 200 %.
#include <gtest/gtest.h>
#include <cmath>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionSpinBox>

namespace {

QString shipped_stylesheet() {
    QFile file(QStringLiteral(MIRELO_SOURCE_DIR "/resources/style.qss"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The control drawn by the widget's style into an image of a screen scale, on the settings
// window's dark backdrop, as the window's backing store on such a screen receives it.
QImage draw_at(QWidget& widget, QStyle::ComplexControl control, QStyleOptionComplex& option,
               qreal scale) {
    QImage image((QSizeF(widget.size()) * scale).toSize(), QImage::Format_ARGB32);
    image.setDevicePixelRatio(scale);
    image.fill(QColor(0x1a, 0x1a, 0x2e));
    QPainter painter(&image);
    widget.style()->drawComplexControl(control, &option, &painter, &widget);
    return image;
}

QImage render_combo(QComboBox& combo, qreal scale) {
    QStyleOptionComboBox option;
    option.initFrom(&combo);
    option.subControls = QStyle::SC_All;
    option.currentText = combo.currentText();
    return draw_at(combo, QStyle::CC_ComboBox, option, scale);
}

QImage render_spin(QSpinBox& spin, qreal scale) {
    QStyleOptionSpinBox option;
    option.initFrom(&spin);
    option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame;
    option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    option.buttonSymbols = QAbstractSpinBox::UpDownArrows;
    option.frame = true;
    return draw_at(spin, QStyle::CC_SpinBox, option, scale);
}

// Pixels of the accent colour (#00d2ff) in the part right of `from_x` logical pixels: `solid`
// counts those drawn at full strength, `any` also the antialiased edge.
struct AccentPixels {
    int solid = 0;
    int any = 0;
};

AccentPixels accent_pixels(const QImage& image, qreal from_x, const QColor& colour) {
    AccentPixels found;
    const int first = static_cast<int>(from_x * image.devicePixelRatio());
    for (int y = 0; y < image.height(); ++y) {
        for (int x = first; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            const int distance = std::abs(pixel.red() - colour.red()) +
                                 std::abs(pixel.green() - colour.green()) +
                                 std::abs(pixel.blue() - colour.blue());
            found.solid += distance < 24 ? 1 : 0;
            found.any += distance < 160 ? 1 : 0;
        }
    }
    return found;
}

const QColor ACCENT(0x00, 0xd2, 0xff);
const QColor DISABLED(0x5a, 0x5a, 0x6e);

class StylesheetArrowsTest : public ::testing::TestWithParam<qreal> {
  protected:
    void SetUp() override {
        const QString sheet = shipped_stylesheet();
        ASSERT_FALSE(sheet.isEmpty());
        qApp->setStyleSheet(sheet);
    }
    void TearDown() override { qApp->setStyleSheet(QString()); }
};

// An arrow drawn from an image of the screen's scale has a one-pixel antialiased edge; one blown
// up from a smaller image has a wide, blurred edge. So the pixels of the edge (the accent's
// colour, not at full strength) stay below a share of the triangle's outline, w × h logical
// pixels at `scale`.
int sharp_edge_limit(int w, int h, qreal scale) {
    const qreal outline = w + 2 * std::hypot(w / 2.0, h);
    return static_cast<int>(0.4 * outline * scale);
}

TEST_P(StylesheetArrowsTest, ComboBoxShowsItsDropDownArrowInTheAccentColour) {
    const qreal scale = GetParam();
    QComboBox combo;
    combo.addItems({QStringLiteral("既定のマイク"), QStringLiteral("USB マイク")});
    combo.resize(220, 34);
    combo.ensurePolished();

    const AccentPixels drawn = accent_pixels(render_combo(combo, scale), 220 - 24, ACCENT);
    EXPECT_GE(drawn.any, static_cast<int>(10 * 6 * scale * scale / 2 / 2)) << "no arrow drawn";
    EXPECT_LE(drawn.any - drawn.solid, sharp_edge_limit(10, 6, scale)) << "the arrow is blurred";

    combo.setEnabled(false);
    const QImage disabled = render_combo(combo, scale);
    EXPECT_EQ(accent_pixels(disabled, 220 - 24, ACCENT).any, 0);
    EXPECT_GE(accent_pixels(disabled, 220 - 24, DISABLED).any,
              static_cast<int>(10 * 6 * scale * scale / 2 / 2));
}

TEST_P(StylesheetArrowsTest, SpinBoxShowsBothArrowsInTheAccentColour) {
    const qreal scale = GetParam();
    QSpinBox spin;
    spin.setRange(0, 1000);
    spin.setValue(50);
    spin.resize(120, 34);
    spin.ensurePolished();

    const QImage image = render_spin(spin, scale);
    // The up arrow in the upper half of the buttons' column, the down arrow in the lower half.
    const QImage upper = image.copy(0, 0, image.width(), image.height() / 2);
    const QImage lower = image.copy(0, image.height() / 2, image.width(), image.height() / 2);
    for (const QImage* half : {&upper, &lower}) {
        QImage part = *half;
        part.setDevicePixelRatio(scale);
        const AccentPixels drawn = accent_pixels(part, 120 - 22, ACCENT);
        EXPECT_GE(drawn.any, static_cast<int>(8 * 5 * scale * scale / 2 / 2))
            << (half == &upper ? "up" : "down") << ": no arrow drawn";
        EXPECT_LE(drawn.any - drawn.solid, sharp_edge_limit(8, 5, scale))
            << (half == &upper ? "up" : "down") << ": the arrow is blurred";
    }
}

INSTANTIATE_TEST_SUITE_P(ScreenScales, StylesheetArrowsTest, ::testing::Values(1.0, 1.5, 2.0),
                         [](const ::testing::TestParamInfo<qreal>& info) {
                             return "percent_" + std::to_string(static_cast<int>(info.param * 100));
                         });

}  // namespace
