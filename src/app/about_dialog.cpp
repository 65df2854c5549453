/*
 * Builds the fixed-size about box from an AboutForm: a 48-pixel logo, the form's title converted
 * from CP-1252, and a default OK button that accepts the dialog, all laid out in one row.
 */
#include "about_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "logo.h"
#include "qt_text.h"

namespace koru::app {

namespace {

QPixmap AboutPicture() { return QPixmap::fromImage(LogoImage(48)); }

}  // namespace

AboutDialog::AboutDialog(const AboutForm& form, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About KORU"));
  auto* picture = new QLabel(this);
  picture->setPixmap(AboutPicture());
  auto* text = new QLabel(FromCp1252(form.title), this);
  text->setObjectName(QStringLiteral("id1067"));
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("id1"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* row = new QHBoxLayout;
  row->addWidget(picture);
  row->addWidget(text, 1);
  // The title takes all spare width (stretch 1), and the button stays at the top of the row.
  row->addWidget(ok, 0, Qt::AlignTop);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  // Template 100 is 256 x 105 dialog units.
  setFixedSize(384, 171);
}

}  // namespace koru::app
