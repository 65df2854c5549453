// KORU.cfg2: the LUX compensation factor and the KVR commit value, apart from KORU.cfg.
#include "specific_config.h"

#include "session.h"
#include "text.h"
#include "trace.h"

namespace koru {

namespace {
// The commit default "A5" replaces the "00" the session starts with whenever LoadSpecificConfig
// runs without a usable value.
constexpr const char* kDefaultFactor = "0.53";
constexpr const char* kDefaultCommit = "A5";
}  // namespace

// Converts a comma decimal separator only when the text has no point. "0,53" becomes "0.53", while
// "1.000,5" is left unchanged.
void CKoruConfig::Normalise() {
  if (factorText.find('.') == std::string::npos && factorText.find(',') != std::string::npos)
    for (char& c : factorText)
      if (c == ',') c = '.';
}

// A missing KORU.cfg2 leaves both defaults and shows nothing. A file that is present but fails to
// open shows a box and also falls back to the defaults.
void CKORUDlg::LoadSpecificConfig() {
  CIniEx store;
  std::string text = kDefaultFactor;
  std::string commit = kDefaultCommit;
  if (store.Open(Path("KORU.cfg2"))) {
    text = store.GetValue("LUX", "DIVISION FACTOR", kDefaultFactor);
    commit = store.GetValue("KVR", "COMMIT VALUE", kDefaultCommit);
  } else if (!store.Error().empty()) {
    // A missing file is silent; one that is there but refused is not.
    dialogs.MessageBox(Format("ERROR: config file (%s) not found, using default parameter values!\n%s.",
                              Path("KORU.cfg2").c_str(), store.Error().c_str()));
  }
  // Unlike EditSpecificConfig, this path has no check for a zero result.
  luxDivisionFactor = float(CAtof(text));
  // The commit value must be exactly two hex digits. Lowercase is folded to uppercase, so "a5"
  // becomes "A5", while "A" or "A5F" falls back to the default with a trace.
  if (commit.size() == 2 && IsHexText(commit)) {
    for (char& c : commit)
      if (c >= 'a' && c <= 'f') c = char(c - 32);
    commitValue = commit;
  } else {
    Trace("KORU.cfg2 - COMMIT VALUE is not two hexadecimal digits, default used");
    commitValue = kDefaultCommit;
  }
}

// The opening sequence is steps 1, 2, 3 in that order. Step 1 toggles between 0 and 1, so pressing
// it twice resets the sequence. Any step out of order resets it to 0.
void CKORUDlg::SpecificConfigStep(int step) {
  switch (step) {
    case 1:
      specificConfigSequence = specificConfigSequence == 0 ? 1 : 0;
      break;
    case 2:
      specificConfigSequence = specificConfigSequence == 1 ? 2 : 0;
      break;
    case 3:
      if (specificConfigSequence == 2)
        EditSpecificConfig();  // the state stays 2: step 3 alone opens it again
      else
        specificConfigSequence = 0;
      break;
    default:
      break;
  }
}

// On Cancel, the factor is taken from the file's text (or the default) and nothing is written. On
// OK, the form's normalised text is used and stored.
void CKORUDlg::EditSpecificConfig() {
  const std::string path = Path("KORU.cfg2");
  CIniEx store;
  const bool opened = bool(store.Open(path));
  std::string text = kDefaultFactor;
  if (opened)
    text = store.GetValue("LUX", "DIVISION FACTOR", kDefaultFactor);
  else
    dialogs.MessageBox(Format("ERROR: config file (%s) not found, using default parameter values!", path.c_str()) +
                       (store.Error().empty() ? "" : "\n" + store.Error() + "."));
  // Reads the controls before the modal form so that WriteControls at the end puts back the same
  // values.
  ReadControls();

  CKoruConfig form;
  form.factorText = text;
  form.Normalise();
  const bool ok = dialogs.RunModal(form);
  if (ok) {
    form.Normalise();
    text = form.factorText;
  }

  luxDivisionFactor = float(CAtof(text));
  // A zero result falls back to 0.53 with a box, so the stored factor is never zero.
  if (luxDivisionFactor == 0.0f) {
    dialogs.MessageBox(Format(
        "ERROR: resulting value is nera zero (%f) !\nEnsure you are using the format : 0.53.\nUsing default value 0.53",
        double(luxDivisionFactor)));
    luxDivisionFactor = 0.53f;
    text = kDefaultFactor;
  }
  if (ok) {
    // A missing file is created rather than the operator's OK silently saving nothing.
    if (!opened) store.AdoptFile(path);
    // Stores the float rather than the text, so after a zero fallback the file gets the default.
    store.SetValue("LUX", "DIVISION FACTOR", luxDivisionFactor);
    if (!store.Write()) dialogs.MessageBox("Unable to write the settings file " + path + ".\n" + store.Error() + ".");
  }
  WriteControls();
}

}  // namespace koru
