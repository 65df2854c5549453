/*
 * Shows the tag table as a sortable, filterable table beside a plot of the chosen tags' history.
 * Refresh runs on a timer while the panel is shown, and also on filter edits, gone-time edits and
 * Clear. It reads a view of the TagTable and turns each entry into a TagsModel row of display
 * texts and numeric sort keys. It then hands the rows to the model, puts the selection back by key
 * and redraws the plot. Which columns show depends on both the operator's header-menu choices and
 * whether every row leaves Value or State empty.
 */
#include "tags_panel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <numeric>

#include "ports.h"
#include "qt_text.h"
#include "session.h"
#include "tag_plot.h"
#include "text.h"

namespace koru::app {

namespace {

// The clock the panel's tag table is built with (see the constructor); being steady, it does not
// jump when the wall clock is set.
tags::Millis SteadyMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Header texts indexed by TagsModel::Column; they are also the names HiddenColumns reports and
// SetHiddenColumns matches, so renaming one changes which stored column choices apply.
const char* const kHeaders[TagsModel::kColumns] = {"Kind", "ID",    "Decimal", "Reader", "Level", "Value",
                                                   "State", "Count", "/min",   "First seen", "Last seen"};

// "1 tag", "2 tags".
QString Counted(qulonglong n, const char* one, const char* many) {
  // n alone picks the word, so zero takes the plural: Counted(0, "tag", "tags") gives "0 tags".
  return QStringLiteral("%1 %2").arg(n).arg(QString::fromLatin1(n == 1 ? one : many));
}

// Cells whose column cuts their text say it whole in their tooltip.
class CellTipDelegate : public QStyledItemDelegate {
 public:
  // Holds a reference to the panel; the delegate is parented to the panel's view, so it goes away
  // with the panel.
  CellTipDelegate(const TagsPanel& panel, QObject* parent) : QStyledItemDelegate(parent), panel_(panel) {}
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
    // Only tooltip requests are taken over; other help events keep the base behaviour.
    if (event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString tip = panel_.CellToolTip(index);
    // An empty tip hides any tooltip left from another cell. Passing option.rect makes the tip
    // vanish once the mouse leaves the cell. Returning true in both cases keeps the default
    // handler from showing ToolTipRole again, since CellToolTip already includes it.
    if (tip.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(event->globalPos(), tip, view->viewport(), option.rect);
    return true;
  }

 private:
  const TagsPanel& panel_;
};

// These columns are right-aligned and sort by number; Value, First seen and Last seen also sort by
// number (see data) but stay left-aligned.
bool Numeric(int column) {
  return column == TagsModel::kDecimal || column == TagsModel::kReader || column == TagsModel::kLevel ||
         column == TagsModel::kCount || column == TagsModel::kPerMinute;
}

// Builds one model row from a tag view: the display texts, plus the number the proxy sorts by in
// each numeric column. A negative reader or level shows as an empty cell but still sorts by its
// negative number, so it comes before every real one when ascending.
TagsModel::Row RowOf(const tags::TagView& v) {
  const tags::TagRow& r = *v.row;
  TagsModel::Row row{};
  row.key = r.key;
  row.gone = v.gone;
  row.texts[TagsModel::kKind] = FromCp1252(std::string(TagKindName(r.kind)));
  row.texts[TagsModel::kId] = FromCp1252(r.id);
  row.texts[TagsModel::kDecimal] = QString::number(r.idNumber);
  row.texts[TagsModel::kReader] = r.reader >= 0 ? QString::number(r.reader) : QString();
  row.texts[TagsModel::kLevel] = r.level >= 0 ? QString::number(r.level) : QString();
  row.texts[TagsModel::kValue] = FromCp1252(tags::ValueText(r));
  row.texts[TagsModel::kState] = FromCp1252(tags::StateText(r));
  row.texts[TagsModel::kCount] = QString::number(qulonglong(r.count));
  row.texts[TagsModel::kPerMinute] = QString::number(v.perMinute);
  row.texts[TagsModel::kFirst] = FromCp1252(r.firstTime);
  row.texts[TagsModel::kLast] = FromCp1252(r.lastTime);
  row.numbers[TagsModel::kDecimal] = r.idNumber;
  row.numbers[TagsModel::kReader] = r.reader;
  row.numbers[TagsModel::kLevel] = r.level;
  // A tag with no value sorts as minus infinity, first when ascending; a NaN would compare
  // unordered with every value.
  row.numbers[TagsModel::kValue] = std::isnan(r.value) ? -INFINITY : r.value;
  row.numbers[TagsModel::kCount] = double(r.count);
  row.numbers[TagsModel::kPerMinute] = v.perMinute;
  // Time columns sort by the seen times themselves, not by comparing their texts.
  row.numbers[TagsModel::kFirst] = double(r.firstSeen);
  row.numbers[TagsModel::kLast] = double(r.lastSeen);
  return row;
}

}  // namespace

// ---- model

QVariant TagsModel::data(const QModelIndex& index, int role) const {
  // An invalid index or a row past the stored ones gives an empty QVariant for every role.
  if (!index.isValid() || index.row() >= int(rows_.size())) return {};
  const Row& row = rows_[size_t(index.row())];
  const int c = index.column();
  switch (role) {
    case Qt::DisplayRole:
      return row.texts[c];
    case kSortRole:
      // The proxy's sort role: numeric and time columns give their number, the others (Kind, ID,
      // State) their text, which then sorts as a string.
      if (Numeric(c) || c == kValue || c == kFirst || c == kLast) return row.numbers[c];
      return row.texts[c];
    case kKeyRole:
      // The tag's key: Refresh uses it to find selected rows again, and UpdatePlot uses it to look
      // the tag up in the table.
      return QVariant::fromValue(qulonglong(row.key));
    case Qt::ForegroundRole:
      // Gone rows are drawn grey; other rows use the view's palette.
      if (row.gone) return QColor(150, 150, 150);
      return {};
    case Qt::TextAlignmentRole:
      if (Numeric(c)) return int(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    case Qt::ToolTipRole:
      // This note is what CellToolTip appends below any cut text.
      return row.gone ? tr("Gone: not seen for the set time") : QVariant();
    default:
      return {};
  }
}

// Gives only horizontal display text; the vertical header is hidden by the panel.
QVariant TagsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumns) return {};
  return QString::fromLatin1(kHeaders[section]);
}

// Keys match when the new list is at least as long and every old row has the same key at the same
// index. Example: old keys [5,7] and new [5,7,9] keep both rows in place, signal dataChanged for
// rows 0-1 and insert row 2. New [7,5] or [5] resets the model instead, which clears the view's
// selection.
void TagsModel::Update(std::vector<Row> rows) {
  bool sameKeys = rows.size() >= rows_.size();
  for (size_t i = 0; sameKeys && i < rows_.size(); ++i) sameKeys = rows[i].key == rows_[i].key;
  if (!sameKeys) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    return;
  }
  // The rows seen before keep their places; new tags come at the end.
  const size_t before = rows_.size();
  // Elements of rows are moved from one by one; the vector's size stays valid for the insertion
  // below.
  for (size_t i = 0; i < before; ++i) rows_[i] = std::move(rows[i]);
  // One dataChanged over every old row and column lets the dynamically sorting proxy re-sort the
  // changed rows.
  if (before > 0) emit dataChanged(index(0, 0), index(int(before) - 1, kColumns - 1));
  if (rows.size() > before) {
    // Appending with begin/endInsertRows rather than a reset keeps the view's selection and scroll
    // position.
    beginInsertRows({}, int(before), int(rows.size()) - 1);
    for (size_t i = before; i < rows.size(); ++i) rows_.push_back(std::move(rows[i]));
    endInsertRows();
  }
}

// ---- panel

TagsPanel::TagsPanel(Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), dialogs_(dialogs), table_(SteadyMillis) {
  setObjectName(QStringLiteral("tagsPanel"));
  setAutoFillBackground(true);

  filter_ = new QLineEdit(this);
  filter_->setObjectName(QStringLiteral("tagsFilter"));
  filter_->setPlaceholderText(tr("Filter: ID, decimal, kind, reader, state"));
  filter_->setClearButtonEnabled(true);
  goneAfter_ = new QSpinBox(this);
  goneAfter_->setObjectName(QStringLiteral("tagsGoneAfter"));
  // One second to one hour; the valueChanged handler turns seconds into the table's milliseconds.
  goneAfter_->setRange(1, 3600);
  goneAfter_->setSuffix(QStringLiteral(" s"));
  // kDefaultGoneAfter is in milliseconds. This value is set before the valueChanged connection
  // below, so it reaches neither the table nor goneAfterChanged.
  goneAfter_->setValue(int(tags::TagTable::kDefaultGoneAfter / 1000));
  goneAfter_->setToolTip(tr("A tag not seen for this time is shown as gone"));
  plotWindow_ = new QComboBox(this);
  plotWindow_->setObjectName(QStringLiteral("tagsPlotWindow"));
  // Each item's data is its minutes; SetPlotMinutes finds an item by it and UpdatePlot reads it
  // back.
  for (int minutes : {1, 2, 5}) plotWindow_->addItem(tr("last %1 min").arg(minutes), minutes);
  plotWindow_->setCurrentIndex(0);
  auto* clear = new QPushButton(tr("Clear"), this);
  clear->setObjectName(QStringLiteral("tagsClear"));
  clear->setAutoDefault(false);
  auto* exportCsv = new QPushButton(tr("Export CSV..."), this);
  exportCsv->setObjectName(QStringLiteral("tagsExport"));
  exportCsv->setAutoDefault(false);
  summary_ = new QLabel(this);
  summary_->setObjectName(QStringLiteral("tagsSummary"));

  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(0, 0, 0, 0);
  bar->addWidget(new QLabel(tr("Tags"), this));
  bar->addWidget(filter_, 1);
  bar->addWidget(new QLabel(tr("Gone after"), this));
  bar->addWidget(goneAfter_);
  bar->addWidget(plotWindow_);
  bar->addWidget(clear);
  bar->addWidget(exportCsv);

  model_ = new TagsModel(this);
  sorted_ = new QSortFilterProxyModel(this);
  sorted_->setSourceModel(model_);
  // Sorting by kSortRole makes numeric columns sort by number rather than text.
  sorted_->setSortRole(TagsModel::kSortRole);
  // Rows are re-sorted as Update changes or inserts them.
  sorted_->setDynamicSortFilter(true);
  view_ = new QTableView(this);
  view_->setObjectName(QStringLiteral("tagsTable"));
  view_->setModel(sorted_);
  view_->setSortingEnabled(true);
  // Column -1 leaves the proxy unsorted, in the source order that Update keeps.
  view_->sortByColumn(-1, Qt::AscendingOrder);  // order of first sight until a header is clicked
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setAlternatingRowColors(true);
  view_->verticalHeader()->setVisible(false);
  view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 4);
  // The delegate asks the panel for each cell's tooltip; the view owns it.
  view_->setItemDelegate(new CellTipDelegate(*this, view_));
  QHeaderView* header = view_->horizontalHeader();
  header->setHighlightSections(false);
  // Each fixed column as wide as its header and its longest usual text; Value and State share
  // what is left, so that the default columns fit the default window, and say in a tooltip
  // what they cut.
  const QFontMetrics fm = view_->fontMetrics();
  // Sample texts as wide as each column's usual content; Value and State have none because they
  // stretch.
  const char* const widest[TagsModel::kColumns] = {"TEMPERATURE", "ABCDEF", "16777215", "255", "255", "", "",
                                                   "999999", "9999", "88:88:88", "88:88:88"};
  for (int c = 0; c < TagsModel::kColumns; ++c) {
    const int text = std::max(fm.horizontalAdvance(QString::fromLatin1(widest[c])),
                              fm.horizontalAdvance(QString::fromLatin1(kHeaders[c])));
    // The width is the wider of the sample and the header, plus padding for the cell margins.
    view_->setColumnWidth(c, text + 14);
    if (c == TagsModel::kValue || c == TagsModel::kState) header->setSectionResizeMode(c, QHeaderView::Stretch);
  }
  header->setContextMenuPolicy(Qt::CustomContextMenu);
  // Right-clicking the header pops up the columns menu, which is built just below, before any
  // click can arrive.
  connect(header, &QHeaderView::customContextMenuRequested, this,
          [this, header](const QPoint& at) { columnsMenu_->popup(header->mapToGlobal(at)); });
  BuildColumnsMenu();
  // ApplyColumns needs the menu, so the menu is built first; the owner may later replace these
  // defaults through SetHiddenColumns.
  SetHiddenColumns(DefaultHiddenColumns());

  plot_ = new TagPlot(this);
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->addWidget(view_);
  split->addWidget(plot_);
  split->setStretchFactor(0, 2);
  split->setStretchFactor(1, 1);
  split->setChildrenCollapsible(false);
  // Starting widths for table and plot; the stretch factors split later resizes 2:1.
  split->setSizes({650, 350});

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 2, 0, 0);
  layout->setSpacing(3);
  layout->addLayout(bar);
  layout->addWidget(split, 1);
  layout->addWidget(summary_);

  timer_ = new QTimer(this);
  timer_->setInterval(kRefreshMs);
  // The timer runs only while the panel is shown (see showEvent and hideEvent).
  connect(timer_, &QTimer::timeout, this, &TagsPanel::Refresh);
  connect(filter_, &QLineEdit::textChanged, this, &TagsPanel::Refresh);
  // Spin-box seconds become table milliseconds (30 gives 30000). The rows and plot are refreshed
  // with the new gone time, then goneAfterChanged lets the owner keep it.
  connect(goneAfter_, &QSpinBox::valueChanged, this, [this](int seconds) {
    table_.SetGoneAfter(tags::Millis(seconds) * 1000);
    Refresh();
    emit goneAfterChanged(seconds);
  });
  // A new window length only needs the plot redrawn, not the table.
  connect(plotWindow_, &QComboBox::currentIndexChanged, this, [this] { UpdatePlot(table_.Now()); });
  connect(clear, &QPushButton::clicked, this, &TagsPanel::Clear);
  connect(exportCsv, &QPushButton::clicked, this, &TagsPanel::ExportCsv);
  // The selection chooses which tags are plotted.
  connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdatePlot(table_.Now()); });
  // Fills the table and summary once so the panel is not blank before its first show.
  Refresh();
}

// Clears the session's pointer to this table so the decoders stop handing readings to a destroyed
// table.
TagsPanel::~TagsPanel() { Connect(false); }

// Detaches from the old session first; the new one gets the table only if the panel is visible
// now.
void TagsPanel::SetSession(CKORUDlg* session) {
  Connect(false);
  session_ = session;
  Connect(isVisible());
}

// Does nothing without a session. When turning off, it clears the pointer only if it still points
// at this table, so a consumer set by someone else stays.
void TagsPanel::Connect(bool on) {
  if (!session_) return;
  // Only a shown panel consumes readings: the decoders of a closed one hand nothing.
  if (on)
    session_->tagReadings = &table_;
  else if (session_->tagReadings == &table_)
    session_->tagReadings = nullptr;
}

// Connecting before the refresh means readings from now on are counted; the timer then refreshes
// every kRefreshMs.
void TagsPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Connect(true);
  Refresh();
  timer_->start();
}

void TagsPanel::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A panel hidden because its window is minimised keeps counting.
  if (!isVisible() && !(window() && window()->isMinimized())) Connect(false);
  timer_->stop();
}

// Goes through the spin box, so its handler updates the table, refreshes and emits
// goneAfterChanged. QSpinBox clamps the value to 1..3600, and a value equal to the current one
// emits nothing.
void TagsPanel::SetGoneAfterSeconds(int seconds) { goneAfter_->setValue(seconds); }

// Minutes that no item carries (only 1, 2 and 5 do) are ignored.
void TagsPanel::SetPlotMinutes(int minutes) {
  const int i = plotWindow_->findData(minutes);
  if (i >= 0) plotWindow_->setCurrentIndex(i);
}

// selectedRows gives proxy indexes of fully selected rows; the key role reads through the proxy to
// the model.
std::set<uint64_t> TagsPanel::SelectedKeys() const {
  std::set<uint64_t> keys;
  for (const QModelIndex& i : view_->selectionModel()->selectedRows())
    keys.insert(i.data(TagsModel::kKeyRole).toULongLong());
  return keys;
}

void TagsPanel::Refresh() {
  // One now serves both the view and the plot, so they agree on which tags are gone.
  const tags::Millis now = table_.Now();
  const std::vector<tags::TagView> views = table_.View(ToCp1252(filter_->text()), now);
  std::vector<TagsModel::Row> rows;
  rows.reserve(views.size());
  size_t gone = 0;
  for (const tags::TagView& v : views) {
    rows.push_back(RowOf(v));
    gone += v.gone ? 1 : 0;
  }
  // Value and State are empty for the kinds that have none (ORBX, KVR values; most states).
  bool changed = false;
  for (int c : {TagsModel::kValue, TagsModel::kState}) {
    bool empty = true;
    // A column counts as empty only while there is at least one row and every row leaves it empty.
    // With no rows it shows again, so the columns stay put when the filter matches nothing.
    // ApplyColumns runs only when this state changes.
    for (size_t i = 0; empty && i < rows.size(); ++i) empty = rows[i].texts[c].isEmpty();
    changed = changed || emptyHidden_[c] != (empty && !rows.empty());
    emptyHidden_[c] = empty && !rows.empty();
  }
  if (changed) ApplyColumns();
  // A reset would lose the selection: it is put back by key.
  const std::set<uint64_t> selected = SelectedKeys();
  model_->Update(std::move(rows));
  // The selection is put back only when the update lost it; an in-place update keeps it.
  if (!selected.empty() && view_->selectionModel()->selectedRows().isEmpty()) {
    QItemSelection selection;
    // Walks the proxy rows and selects each matching row from its first column to its last.
    for (int r = 0; r < sorted_->rowCount(); ++r) {
      const QModelIndex i = sorted_->index(r, 0);
      if (selected.count(i.data(TagsModel::kKeyRole).toULongLong()))
        selection.select(i, sorted_->index(r, TagsModel::kColumns - 1));
    }
    view_->selectionModel()->select(selection, QItemSelectionModel::Select);
  }
  QString text = Counted(views.size(), "tag", "tags") + QStringLiteral(", %1 gone, ").arg(gone) +
                 Counted(table_.Readings(), "reading", "readings");
  // The table's size differs from the view's count when the filter leaves tags out.
  if (table_.Size() != views.size()) text += QStringLiteral(" (%1 in all)").arg(table_.Size());
  // Dropped counts the tags the table removed to stay within its capacity; the note appears only
  // once any were dropped.
  if (table_.Dropped() > 0)
    text += QStringLiteral("; %1 dropped to stay within %2")
                .arg(Counted(table_.Dropped(), "oldest tag", "oldest tags"))
                .arg(table_.Capacity());
  summary_->setText(text);
  UpdatePlot(now);
}

void TagsPanel::UpdatePlot(tags::Millis now) {
  // The candidates in the table's order: the selected rows, or every row.
  const std::set<uint64_t> selected = SelectedKeys();
  std::vector<const tags::TagRow*> rows;
  // Candidates come from the model rows, which hold only tags passing the filter, in source order
  // rather than the proxy's sort. A key the table no longer has is skipped.
  for (const TagsModel::Row& row : model_->Rows()) {
    if (!selected.empty() && !selected.count(row.key)) continue;
    if (const tags::TagRow* r = table_.FindKey(row.key)) rows.push_back(r);
  }
  // Of more than the plot has lines for, the most recently seen; they keep the table's order.
  std::vector<size_t> shown(rows.size());
  std::iota(shown.begin(), shown.end(), size_t(0));
  if (shown.size() > size_t(kPlotLines)) {
    // stable_sort keeps table order among equal lastSeen times, so ties go to the earlier row;
    // sorting the kept indexes afterwards restores table order.
    std::stable_sort(shown.begin(), shown.end(),
                     [&](size_t a, size_t b) { return rows[a]->lastSeen > rows[b]->lastSeen; });
    shown.resize(size_t(kPlotLines));
    std::sort(shown.begin(), shown.end());
  }
  // A tag keeps its colour while it stays plotted; a new one takes a free colour.
  std::map<uint64_t, int> colours;
  bool used[TagPlot::kColours] = {};
  for (size_t i : shown)
    if (auto it = colourOf_.find(rows[i]->key); it != colourOf_.end()) used[colours[rows[i]->key] = it->second] = true;
  for (size_t i : shown) {
    if (colours.count(rows[i]->key)) continue;
    int free = 0;
    while (used[free]) ++free;
    used[free] = true;
    colours[rows[i]->key] = free;
  }
  // Tags no longer plotted drop out of colourOf_, so their colour frees up and a returning tag may
  // get a different one.
  colourOf_ = colours;

  std::vector<PlotSeries> series;
  for (size_t i : shown) {
    const tags::TagRow& r = *rows[i];
    PlotSeries s;
    s.key = r.key;
    s.label = FromCp1252(r.id);
    s.unit = FromCp1252(std::string(MainValueUnit(r.kind)));
    s.colour = TagPlot::LineColour(colours[r.key]);
    // An absence longer than the gone time breaks the line: nothing is drawn where no reading was.
    s.segments = tags::SplitAtGaps(r.history, table_.GoneAfter());
    series.push_back(std::move(s));
  }
  // A zero or unreadable item falls back to 2 minutes; the plot takes the window in milliseconds
  // (1 minute is 60000).
  const int minutes = plotWindow_->currentData().toInt();
  plot_->SetSeries(std::move(series), now, tags::Millis(minutes > 0 ? minutes : 2) * 60'000);
}

QStringList TagsPanel::DefaultHiddenColumns() {
  // These match kHeaders entries, the names HiddenColumns and SetHiddenColumns use.
  return {QStringLiteral("Decimal"), QStringLiteral("Count"), QStringLiteral("First seen")};
}

// Reports only the operator's choices, never columns hidden for being empty.
QStringList TagsPanel::HiddenColumns() const {
  QStringList names;
  for (int c = 0; c < TagsModel::kColumns; ++c)
    if (userHidden_[c]) names << QString::fromLatin1(kHeaders[c]);
  return names;
}

void TagsPanel::SetHiddenColumns(const QStringList& names) {
  for (int c = 0; c < TagsModel::kColumns; ++c)
    userHidden_[c] = c != TagsModel::kId && names.contains(QString::fromLatin1(kHeaders[c]));
  ApplyColumns();
}

void TagsPanel::BuildColumnsMenu() {
  // One action per column in Column order; ApplyColumns finds each one by its index in actions().
  columnsMenu_ = new QMenu(this);
  columnsMenu_->setObjectName(QStringLiteral("tagsColumnsMenu"));
  for (int c = 0; c < TagsModel::kColumns; ++c) {
    QAction* action = columnsMenu_->addAction(QString::fromLatin1(kHeaders[c]));
    action->setCheckable(true);
    action->setData(c);
    action->setEnabled(c != TagsModel::kId);
    connect(action, &QAction::toggled, this, [this, c](bool shown) {
      // When the check state already matches userHidden_, nothing changes and nothing is emitted.
      if (userHidden_[c] != shown) return;
      userHidden_[c] = !shown;
      ApplyColumns();
      emit hiddenColumnsChanged(HiddenColumns());
    });
  }
}

void TagsPanel::ApplyColumns() {
  bool stretching = false;
  for (int c = 0; c < TagsModel::kColumns; ++c) {
    // A column shows only when neither the operator nor the empty check hides it. Menu checks
    // follow the operator's choice alone and are set with signals blocked, so the toggled handler
    // does not run.
    const bool hidden = userHidden_[c] || emptyHidden_[c];
    view_->setColumnHidden(c, hidden);
    stretching = stretching || (!hidden && (c == TagsModel::kValue || c == TagsModel::kState));
    QAction* action = columnsMenu_->actions().at(c);
    const QSignalBlocker quiet(action);
    action->setChecked(!userHidden_[c]);
  }
  // Without Value and State the last column takes the room left.
  view_->horizontalHeader()->setStretchLastSection(!stretching);
}

// Takes a view (proxy) index; data reads through the proxy to the model.
QString TagsPanel::CellToolTip(const QModelIndex& index) const {
  if (!index.isValid()) return {};
  QStringList lines;
  const QString text = index.data(Qt::DisplayRole).toString();
  // The room QCommonStyle leaves for an item's text: its margins and the grid line.
  const int margin = view_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view_) + 1;
  const int room = view_->columnWidth(index.column()) - 2 * margin - 1;
  // Text wider than that room is cut by the view, so it goes whole into the tip.
  if (!text.isEmpty() && view_->fontMetrics().horizontalAdvance(text) > room) lines << text;
  const QVariant note = index.data(Qt::ToolTipRole);
  // A gone row adds its note on its own line.
  if (note.isValid()) lines << note.toString();
  return lines.join(QLatin1Char('\n'));
}

// Emptying the table makes Refresh reset the model and update the summary and the plot.
void TagsPanel::Clear() {
  table_.Clear();
  Refresh();
}

bool TagsPanel::ExportCsv() {
  FileChoice choice;
  choice.defaultExtension = "csv";
  choice.initialName = "tags.csv";
  // Pipe-separated label and pattern pairs, as handed to the dialogs' save-file choice.
  choice.filter = "CSV Files (*.csv)|*.csv|All Files (*.*)|*.*||";
  const std::optional<std::string> path = dialogs_.ChooseSaveFile(choice);
  if (!path) return false;
  // UTF-8, as spreadsheets read it; the rows as the filter shows them.
  const std::string csv = Cp1252ToUtf8(tags::CsvText(table_.View(ToCp1252(filter_->text()))));
  // Binary mode writes line endings as CsvText made them; trunc replaces an existing file.
  std::ofstream out(*path, std::ios::binary | std::ios::trunc);
  out << csv;
  out.close();
  // close flushes first, so a failed write shows in the stream state checked here.
  if (!out) {
    dialogs_.MessageBox("Unable to write the file " + *path + ".");
    return false;
  }
  return true;
}

}  // namespace koru::app
