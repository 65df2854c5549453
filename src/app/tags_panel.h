#pragma once
// The Tags panel: the tags the decoders report, one row each, and the live plot of the selected
// tags' main value. It is the decoders' tag-reading consumer only while it is shown, so a closed
// panel costs the receive path nothing; it refreshes on a timer, a few times a second at most,
// whatever the frame rate.
#include <QAbstractTableModel>
#include <QWidget>

#include <map>
#include <set>
#include <vector>

#include "tag_table.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QComboBox;
class QSortFilterProxyModel;
class QSpinBox;
class QTableView;
class QTimer;

namespace koru {
class CKORUDlg;
class Dialogs;
}  // namespace koru

namespace koru::app {

class TagPlot;

// The rows of the table view, copied from the tag table at each refresh.
class TagsModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kKind, kId, kDecimal, kReader, kLevel, kValue, kState, kCount, kPerMinute, kFirst, kLast, kColumns };
  static constexpr int kSortRole = Qt::UserRole;
  static constexpr int kKeyRole = Qt::UserRole + 1;

  struct Row {
    uint64_t key;
    QString texts[kColumns];
    double numbers[kColumns];  // the sort keys of the numeric columns
    bool gone;
  };

  using QAbstractTableModel::QAbstractTableModel;
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kColumns; }
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Takes the new rows; rows keep their places when the keys did not change.
  void Update(std::vector<Row> rows);
  const std::vector<Row>& Rows() const { return rows_; }

 private:
  std::vector<Row> rows_;
};

class TagsPanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRefreshMs = 250;
  // Lines plotted at most: of the selected tags, or of all when none is selected, the most
  // recently seen.
  static constexpr int kPlotLines = 8;

  // dialogs answers the Export file choice; it must outlive the panel.
  TagsPanel(Dialogs& dialogs, QWidget* parent = nullptr);
  ~TagsPanel() override;

  // The session whose decoders feed the panel while it is shown (nullptr: none).
  void SetSession(CKORUDlg* session);
  tags::TagTable& Table() { return table_; }

  // Reads the tag table now (the timer does it while the panel is shown).
  void Refresh();
  void Clear();
  // Asks for a file and writes the rows shown (filter applied) as CSV; false when cancelled or
  // not written.
  bool ExportCsv();
  void SetGoneAfterSeconds(int seconds);
  void SetPlotMinutes(int minutes);

  // Columns the operator hid from the header's menu, by header text ("Decimal", "First seen");
  // a new panel hides the less used ones. ID cannot be hidden.
  QStringList HiddenColumns() const;
  void SetHiddenColumns(const QStringList& names);
  static QStringList DefaultHiddenColumns();
  // The menu of the header: one check box per column.
  QMenu* ColumnsMenu() const { return columnsMenu_; }
  // What a cell's tooltip says: its whole text where the column cuts it, and whether the tag is
  // gone; empty when there is nothing to add to what is shown.
  QString CellToolTip(const QModelIndex& viewIndex) const;

  QTableView* View() const { return view_; }
  TagsModel* Model() const { return model_; }
  TagPlot* Plot() const { return plot_; }
  QLineEdit* Filter() const { return filter_; }
  QSpinBox* GoneAfter() const { return goneAfter_; }
  QLabel* Summary() const { return summary_; }

 signals:
  void goneAfterChanged(int seconds);
  void hiddenColumnsChanged(const QStringList& names);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void Connect(bool on);
  void UpdatePlot(tags::Millis now);
  std::set<uint64_t> SelectedKeys() const;
  void BuildColumnsMenu();
  void ApplyColumns();

  Dialogs& dialogs_;
  CKORUDlg* session_ = nullptr;
  tags::TagTable table_;
  TagsModel* model_ = nullptr;
  QSortFilterProxyModel* sorted_ = nullptr;
  QTableView* view_ = nullptr;
  TagPlot* plot_ = nullptr;
  QLineEdit* filter_ = nullptr;
  QSpinBox* goneAfter_ = nullptr;
  QComboBox* plotWindow_ = nullptr;
  QLabel* summary_ = nullptr;
  QTimer* timer_ = nullptr;
  QMenu* columnsMenu_ = nullptr;
  bool userHidden_[TagsModel::kColumns] = {};
  bool emptyHidden_[TagsModel::kColumns] = {};  // Value and State while no row has one
  // The colour of each plotted tag, kept while it stays plotted.
  std::map<uint64_t, int> colourOf_;
};

}  // namespace koru::app
