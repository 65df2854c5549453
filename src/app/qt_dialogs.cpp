/*
 * Implements the Dialogs port with Qt widgets. The constructor fills a map from form kind names to
 * runners; each runner builds the matching dialog on the stack, runs it modally and reports
 * whether it was accepted, and RunModal looks the form's Kind() up there. File choices use one
 * non-native QFileDialog set up from a FileChoice, with the pipe-separated filter string turned
 * into Qt name filters. After SetQuitting, message boxes are skipped, and file choices and modal
 * forms return as cancelled.
 */
#include "qt_dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

#include "about_dialog.h"
#include "config_connexion.h"
#include "config_forms.h"
#include "connection_dialog.h"
#include "form_dialogs.h"
#include "qt_text.h"
#include "reception_test.h"
#include "send_order.h"
#include "send_order_dialog.h"
#include "specific_config.h"
#include "trace.h"

namespace koru::app {

namespace {

// Runner for a dialog whose constructor takes the concrete form and a parent; the static_cast
// needs the registered kind to match the form's real type.
template <class Dialog, class Form>
QtDialogs::Runner RunnerFor() {
  return [](FormModel& form, QWidget* parent) {
    Dialog dialog(static_cast<Form&>(form), parent);
    return dialog.exec() == QDialog::Accepted;
  };
}

}  // namespace

QtDialogs::QtDialogs() {
  Register("CAboutDlg", RunnerFor<AboutDialog, AboutForm>());
  Register("CConfigEnvPer", RunnerFor<ConfigEnvPerDialog, CConfigEnvPer>());
  Register("CConfigRepAuto", RunnerFor<ConfigRepAutoDialog, CConfigRepAuto>());
  Register("CTestReception", RunnerFor<TestReceptionDialog, CTestReception>());
  Register("CKoruConfig", RunnerFor<SpecificConfigDialog, CKoruConfig>());
  Register("CEnvoiCommande", RunnerFor<SendOrderDialog, CEnvoiCommande>());
  // ConnectionDialog also takes this object, so its runner captures this, and the QtDialogs must
  // outlive every call of that runner.
  Register("CConfigConnexion", [this](FormModel& form, QWidget* parent) {
    ConnectionDialog dialog(static_cast<CConfigConnexion&>(form), *this, parent);
    return dialog.exec() == QDialog::Accepted;
  });
}

void QtDialogs::MessageBox(const std::string& text, const std::string& caption) {
  if (quitting_) return;
  // An empty caption falls back to "KORU"; plain-text format keeps markup in the message from
  // being interpreted.
  QMessageBox box(QMessageBox::Warning, FromCp1252(caption.empty() ? std::string("KORU") : caption),
                  FromCp1252(text), QMessageBox::Ok, parent_);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

QStringList QtDialogs::NameFilters(const std::string& filter) {
  QStringList parts = FromCp1252(filter).split(QLatin1Char('|'));
  QStringList out;
  // Reads the parts in name and pattern pairs. For example, "Text files (*.txt)|*.txt|All Files
  // (*.*)|*.*||" gives "Text files (*.txt)" and "All Files (*)", then stops at the empty fifth
  // part.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString name = parts[i].trimmed();
    if (name.isEmpty()) break;  // the "||" that ends the list
    // Qt reads the patterns from the parentheses of the name: give it the pattern part, with
    // "*.*" meaning every file, names without a dot included.
    const qsizetype paren = name.lastIndexOf(QLatin1Char('('));
    // paren > 0 requires text before the parenthesis, so a name that is only a parenthesis is kept
    // whole.
    if (paren > 0 && name.endsWith(QLatin1Char(')'))) name = name.left(paren).trimmed();
    // Patterns split on ';' are joined with spaces, so "*.txt;*.log" becomes "(*.txt *.log)".
    QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& p : patterns) {
      p = p.trimmed();
      if (p == QLatin1String("*.*")) p = QStringLiteral("*");
    }
    out << QStringLiteral("%1 (%2)").arg(name, patterns.join(QLatin1Char(' ')));
  }
  return out;
}

std::optional<std::string> QtDialogs::ChooseFile(const FileChoice& choice, bool save) {
  if (quitting_) return std::nullopt;
  QFileDialog dialog(parent_);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // A save accepts any name; an open accepts only existing files when mustExist is set.
  dialog.setFileMode(save ? QFileDialog::AnyFile : (choice.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile));
  if (save) dialog.setOption(QFileDialog::DontConfirmOverwrite);  // an existing file is replaced unasked
  const QStringList filters = NameFilters(choice.filter);
  if (!filters.isEmpty()) dialog.setNameFilters(filters);
  if (!choice.defaultExtension.empty()) dialog.setDefaultSuffix(FromCp1252(choice.defaultExtension));
  // The folder uses the local file-name encoding, not Windows-1252, and so does the path returned
  // below.
  dialog.setDirectory(choice.initialFolder.empty() ? QDir::currentPath()
                                                   : QFile::decodeName(choice.initialFolder.c_str()));
  // A wildcard name only repeats the filter; a real name is proposed as it is.
  const QString initial = FromCp1252(choice.initialName);
  if (!initial.isEmpty() && !initial.contains(QLatin1Char('*')) && !initial.contains(QLatin1Char('?')))
    dialog.selectFile(initial);
  // Cancelling, or accepting with no selection, gives nullopt.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return QFile::encodeName(dialog.selectedFiles().first()).toStdString();
}

std::optional<std::string> QtDialogs::ChooseSaveFile(const FileChoice& choice) { return ChooseFile(choice, true); }

std::optional<std::string> QtDialogs::ChooseOpenFile(const FileChoice& choice) { return ChooseFile(choice, false); }

bool QtDialogs::RunModal(FormModel& form) {
  if (quitting_) return false;
  auto it = runners_.find(form.Kind());
  if (it == runners_.end()) {
    // An unregistered kind is traced and treated as cancelled.
    Trace(std::string("QtDialogs - no dialog for ") + form.Kind());
    return false;
  }
  return it->second(form, parent_);
}

}  // namespace koru::app
