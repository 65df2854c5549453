#pragma once
// The about box (template 100): its form carries the window title text it shows.
#include <QDialog>

#include <string>

#include "ports.h"

namespace koru::app {

class AboutForm : public FormModel {
 public:
  const char* Kind() const override { return "CAboutDlg"; }
  std::string title;  // static text 1067
};

class AboutDialog : public QDialog {
  Q_OBJECT

 public:
  AboutDialog(const AboutForm& form, QWidget* parent = nullptr);
};

}  // namespace koru::app
