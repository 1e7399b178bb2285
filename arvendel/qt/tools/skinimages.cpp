// arvendel-skinimages OUT_DIR: draws the images of the windows' skin into OUT_DIR
// (main/pic.png, main/pic2.png, the three option-button images, progress/progress.png and
// the program's icon icon.png). The build packs them with the layouts into "res.zip".
// Drawn from code, so every build makes the same pictures.
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>

namespace {

// Paints each skin image into a transparent QImage with QPainter and saves it as PNG below the
// folder given on the command line. The drawing functions share the colours here and take their
// sizes from the caller or from constants, with no input from clock, fonts or files. main saves
// the images in turn and reports through its exit status whether all were written.
const QColor kAccent(0xE8, 0xA3, 0x3D);
const QColor kAccentLight(0xF6, 0xC8, 0x72);
const QColor kRing(0x9A, 0xA4, 0xB1);
const QColor kBody(0x1E, 0x21, 0x27);

QImage Blank(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has undefined pixels, so it must be filled before anything is blended onto it.
  image.fill(Qt::transparent);
  return image;
}

// A small fixed sequence for the stars, the same on every run.
class Sequence {
 public:
  uint32_t Next() {
    // A linear congruential step; unsigned overflow wraps modulo 2^32 and is part of the
    // calculation.
    m_state = m_state * 1664525u + 1013904223u;
    // The low bits of such a sequence repeat after short periods, so the lowest eight are dropped.
    return m_state >> 8;
  }

 private:
  uint32_t m_state = 20240611u;
};

// The picture band of the main window: a night sky over mountain ridges; a taller band
// fades into the window's body at its foot, where the branch choices sit.
QImage Banner(int width, int height) {
  QImage image = Blank(width, height);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // The landscape is at most 104 pixels high, so the 104 and 204 pixel bands get the same scene
  // and differ only in the foot below it.
  const int horizon = std::min(height, 104);
  QLinearGradient sky(0, 0, 0, horizon);
  sky.setColorAt(0, QColor(0x12, 0x1B, 0x2E));
  sky.setColorAt(1, QColor(0x3A, 0x4E, 0x6E));
  painter.fillRect(0, 0, width, horizon, sky);

  // Started afresh for each banner. Every star takes four numbers in a fixed order: x, y, size and
  // opacity. Changing that order or adding a draw moves all later stars.
  Sequence random;
  painter.setPen(Qt::NoPen);
  for (int i = 0; i < 46; ++i) {
    const qreal x = random.Next() % width;
    // Stars stay in the upper two thirds of the sky: with a horizon of 104, y runs from 0 to 68.
    // Sizes run from 0.6 to 1.5 and opacities from 90 to 229.
    const qreal y = random.Next() % (horizon * 2 / 3);
    const qreal size = 0.6 + (random.Next() % 10) / 10.0;
    painter.setBrush(QColor(255, 255, 255, 90 + static_cast<int>(random.Next() % 140)));
    painter.drawEllipse(QPointF(x, y), size, size);
  }
  const QPointF moon(width * 0.64, horizon * 0.40);
  QRadialGradient glow(moon, 22);
  glow.setColorAt(0, QColor(0xFF, 0xF1, 0xD0));
  glow.setColorAt(0.55, QColor(0xF6, 0xD9, 0x9A, 230));
  // The same colour at zero opacity, so the glow fades out at the circle's edge without a visible
  // rim.
  glow.setColorAt(1, QColor(0xF6, 0xD9, 0x9A, 0));
  painter.setBrush(glow);
  painter.drawEllipse(moon, 22, 22);

  // Ordered from back to front, each ridge darker and lower than the one before, since later ones
  // are painted over earlier ones. Base and amplitude are fractions of the horizon, and period is
  // a fraction of the width.
  const struct Ridge {
    QColor colour;
    qreal base;
    qreal amplitude;
    qreal period;
    qreal phase;
  } ridges[] = {{QColor(0x2C, 0x3A, 0x55), 0.62, 0.20, 0.31, 0.4},
                {QColor(0x22, 0x2D, 0x42), 0.76, 0.16, 0.23, 2.1},
                {QColor(0x1A, 0x21, 0x2F), 0.88, 0.10, 0.17, 4.0}};
  for (const Ridge& ridge : ridges) {
    QPainterPath path(QPointF(0, horizon));
    for (int x = 0; x <= width; x += 4) {
      const qreal t = x / static_cast<qreal>(width);
      // The absolute value folds the sine into a row of humps that meet in sharp valleys. For the
      // first ridge at x = 0 it is about 0.39, giving a height of 104 * (0.62 - 0.20 * 0.39),
      // about y = 56.
      const qreal peaks = std::abs(std::sin(t / ridge.period * 3.14159 + ridge.phase));
      path.lineTo(x, horizon * (ridge.base - ridge.amplitude * peaks));
    }
    path.lineTo(width, horizon);
    path.closeSubpath();
    painter.setBrush(ridge.colour);
    painter.drawPath(path);
  }
  if (height > horizon) {
    QLinearGradient foot(0, horizon, 0, height);
    // Starts in the front ridge's colour, so no seam shows at the horizon, and ends in the body
    // colour.
    foot.setColorAt(0, QColor(0x1A, 0x21, 0x2F));
    foot.setColorAt(1, kBody);
    painter.fillRect(0, horizon, width, height - horizon, foot);
  }
  return image;
}

enum class RadioState { kNormal, kHover, kSelected };

QImage Radio(RadioState state) {
  QImage image = Blank(24, 24);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor ring = state == RadioState::kNormal ? kRing : kAccent;
  painter.setPen(QPen(ring, 2));
  painter.setBrush(state == RadioState::kHover ? QColor(kAccent.red(), kAccent.green(), kAccent.blue(), 40)
                                               : QColor(Qt::transparent));
  // The 2 pixel pen is centred on the radius of 8, so the ring reaches 9 from the centre and stays
  // inside the 24 pixel image.
  painter.drawEllipse(QPointF(12, 12), 8, 8);
  if (state == RadioState::kSelected) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(kAccent);
    painter.drawEllipse(QPointF(12, 12), 4.5, 4.5);
  }
  return image;
}

QImage ProgressFill() {
  QImage image = Blank(316, 12);
  QPainter painter(&image);
  QLinearGradient fill(0, 0, image.width(), 0);
  fill.setColorAt(0, kAccent);
  fill.setColorAt(1, kAccentLight);
  painter.fillRect(image.rect(), fill);
  // A faint white strip over the top third gives the bar a highlight.
  painter.fillRect(0, 0, image.width(), 4, QColor(255, 255, 255, 45));
  return image;
}

// The program's icon: a "V" over two arrows that swap places, on the accent colour.
QImage Icon() {
  QImage image = Blank(64, 64);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient face(0, 0, 0, 64);
  face.setColorAt(0, kAccentLight);
  face.setColorAt(1, kAccent);
  painter.setPen(Qt::NoPen);
  painter.setBrush(face);
  painter.drawRoundedRect(QRectF(2, 2, 60, 60), 13, 13);
  // The letter is a path of seven points and not text, so the icon does not depend on an installed
  // font.
  QPainterPath letter;
  letter.moveTo(14, 14);
  letter.lineTo(24, 14);
  letter.lineTo(32, 38);
  letter.lineTo(40, 14);
  letter.lineTo(50, 14);
  letter.lineTo(37, 50);
  letter.lineTo(27, 50);
  letter.closeSubpath();
  painter.setBrush(kBody);
  painter.drawPath(letter);
  return image;
}

bool Save(const QImage& image, const QString& folder, const QString& name) {
  const QString path = folder + QLatin1Char('/') + name;
  // Names such as "main/pic.png" contain a folder, which must exist before the image is saved;
  // mkpath also succeeds when it is already there.
  if (!QDir().mkpath(QFileInfo(path).path()) || !image.save(path, "PNG")) {
    std::cerr << "arvendel-skinimages: cannot write " << path.toStdString() << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: arvendel-skinimages OUT_DIR\n";
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  // The chain stops at the first image that cannot be written; those saved before it stay on disk.
  // The exit status is then 1, while wrong usage gives 2.
  const bool saved = Save(Banner(368, 104), folder, "main/pic.png") &&
                     Save(Banner(368, 204), folder, "main/pic2.png") &&
                     Save(Radio(RadioState::kNormal), folder, "main/radio_normal.png") &&
                     Save(Radio(RadioState::kSelected), folder, "main/radio_selected.png") &&
                     Save(Radio(RadioState::kHover), folder, "main/radio_hover.png") &&
                     Save(ProgressFill(), folder, "progress/progress.png") && Save(Icon(), folder, "icon.png");
  return saved ? 0 : 1;
}
