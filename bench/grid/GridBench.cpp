// Measures, for each row count given (default 100000 and 1000000):
//   open     opening the dataset with a grid attached, against opening it with none
//   scroll   one scroll step (move the view to another part of the table and paint it), against
//            the same QTableView over a bare QAbstractTableModel on a vector of the same rows
//   follow   moving the current record far away (the grid selects, scrolls and paints), against
//            selecting the same row in the bare view
// Figures are medians; ratios compare with the reference measured in the same run.
#include "framework/controls/TTarvexDBgrid.h"
#include "framework/data/DataSource.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using Rows = std::vector<QVariantList>;

// Values follow from the row number alone, so equal n gives equal rows. Row 12345 becomes
// U0012345, "Usuario número 12345", clave12345 and 345. The modulo keeps the last value within 0
// to 999, well inside a small integer, and the padded code fills the 8 characters of COD_USUA up
// to row 9999999.
Rows makeRows(int n) {
    Rows rows;
    rows.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        rows.push_back({QStringLiteral("U%1").arg(i, 7, 10, QLatin1Char('0')),
                        QStringLiteral("Usuario número %1").arg(i),
                        QStringLiteral("clave%1").arg(i), i % 1000});
    return rows;
}

// Keeps a reference, so the rows must outlive the dataset. The fields are declared in the order
// makeRows fills each row, since values and fields are matched by position.
class BenchDataSet : public fw::DataSet {
public:
    explicit BenchDataSet(const Rows &rows)
        : rows_(rows) {
        addField("COD_USUA", fw::FieldType::String, 8);
        addField("NOM_USUA", fw::FieldType::String, 40);
        addField("PAS_USUA", fw::FieldType::String, 10);
        addField("NUM", fw::FieldType::SmallInt);
    }

protected:
    // Returns the outer vector by value, so a fetch copies it; the row lists inside are implicitly
    // shared by Qt and are not duplicated.
    std::vector<QVariantList> fetchRecords() override { return rows_; }

private:
    const Rows &rows_;
};

// The least a table model can do over the same rows, giving a floor to compare the grid with. It
// also holds only a reference to them.
class VectorModel : public QAbstractTableModel {
public:
    explicit VectorModel(const Rows &rows)
        : rows_(rows) {}
    int rowCount(const QModelIndex &p = {}) const override {
        // A valid parent is a cell, and cells of a flat table have no children, hence 0.
        return p.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex &p = {}) const override { return p.isValid() ? 0 : 4; }
    QVariant data(const QModelIndex &index, int role) const override {
        // Other roles get an invalid QVariant, so the view falls back to its default font, colours
        // and alignment.
        if (role != Qt::DisplayRole)
            return {};
        return rows_[static_cast<std::size_t>(index.row())].at(index.column()).toString();
    }

private:
    const Rows &rows_;
};

using Clock = std::chrono::steady_clock;

// Takes a copy to sort and needs at least one value. With an even count it gives the upper of the
// two middle ones: for 200 samples, index 100.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Counts only what f does before returning; work it leaves to the event loop is not in the figure.
template<class F> double timeMs(F &&f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Renders at once into the image instead of waiting for a paint event, so the painting falls
// inside the timed call. Only the viewport is drawn, without headers or scroll bars.
void paint(QTableView &view, QImage &target) {
    QPainter painter(&target);
    view.viewport()->render(&painter);
}

void configure(QTableView &view) {
    view.resize(700, 400);
    // Fixed heights spare the view from measuring rows by their contents.
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.verticalHeader()->setDefaultSectionSize(view.fontMetrics().height() + 6);
}

} // namespace

int main(int argc, char **argv) {
    // Must precede QApplication, which picks its platform plugin when constructed; no display is
    // then needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = {100000, 1000000};

    std::printf("%-9s %-7s %14s %14s %8s\n", "rows", "what", "grid ms", "reference ms", "ratio");
    for (const int n : counts) {
        // Declared before the datasets and the model of this round, so it is destroyed after them.
        const Rows rows = makeRows(n);
        constexpr int repeats = 5;

        // Open.
        std::vector<double> bare, withGrid;
        for (int r = 0; r < repeats; ++r) {
            // Each repeat opens a new dataset bare, then closes it and opens it again with the
            // grid attached. Building the grid and its columns stays outside both timings.
            BenchDataSet ds(rows);
            bare.push_back(timeMs([&] { ds.open(); }));
            ds.close();
            fw::DataSource source;
            source.setDataSet(&ds);
            fw::TTarvexDBgrid grid;
            grid.setDataSource(&source);
            grid.setColumns({{"COD_USUA", 79, {}, false, false, fw::ColumnButtonStyle::Ellipsis},
                             {"NOM_USUA", 185, {}, true, false, fw::ColumnButtonStyle::Auto},
                             {"PAS_USUA", 94, {}, false, true, fw::ColumnButtonStyle::Auto},
                             {"NUM", 60, {}, false, false, fw::ColumnButtonStyle::Auto}});
            withGrid.push_back(timeMs([&] { ds.open(); }));
        }
        const double openGrid = median(withGrid), openBare = median(bare);
        std::printf("%-9d %-7s %14.2f %14.2f %8.2f\n", n, "open", openGrid, openBare,
                    openGrid / openBare);

        // Scroll and follow.
        BenchDataSet ds(rows);
        fw::DataSource source;
        source.setDataSet(&ds);
        fw::TTarvexDBgrid grid;
        grid.setDataSource(&source);
        grid.setColumns({{"COD_USUA", 79, {}, false, false, fw::ColumnButtonStyle::Ellipsis},
                         {"NOM_USUA", 185, {}, true, false, fw::ColumnButtonStyle::Auto},
                         {"PAS_USUA", 94, {}, false, true, fw::ColumnButtonStyle::Auto},
                         {"NUM", 60, {}, false, false, fw::ColumnButtonStyle::Auto}});
        ds.open();
        VectorModel vectorModel(rows);
        QTableView reference;
        reference.setModel(&vectorModel);
        configure(reference);
        grid.resize(700, 400);
        grid.show();
        reference.show();
        // Handles the pending show and layout events before timing starts and before the
        // viewport's size is read.
        QApplication::processEvents();
        QImage target(grid.viewport()->size(), QImage::Format_ARGB32_Premultiplied);

        // The fixed seed gives the same sequence of rows on each run with the same library, and
        // both views visit the same targets.
        std::mt19937 random(42);
        std::uniform_int_distribution<int> anyRow(0, n - 1);
        std::vector<int> targets(200);
        for (int &t : targets)
            t = anyRow(random);

        std::vector<double> gridScroll, refScroll, gridFollow, refFollow;
        for (const int t : targets) {
            gridScroll.push_back(timeMs([&] {
                // A scroll bar clamps its value, so a target near the last row stops at the bar's
                // maximum.
                grid.verticalScrollBar()->setValue(t);
                paint(grid, target);
            }));
            refScroll.push_back(timeMs([&] {
                reference.verticalScrollBar()->setValue(t);
                paint(reference, target);
            }));
        }
        for (const int t : targets) {
            gridFollow.push_back(timeMs([&] {
                // Only the dataset is told to move; the grid has to follow through the data
                // source, and that reaction is what is timed.
                ds.setRecNo(t);
                paint(grid, target);
            }));
            refFollow.push_back(timeMs([&] {
                reference.setCurrentIndex(vectorModel.index(t, 0));
                // The bare view has no dataset to follow, so it is given the selection and the
                // scroll explicitly.
                reference.scrollTo(vectorModel.index(t, 0));
                paint(reference, target);
            }));
        }
        // A ratio above 1 means the grid took longer than the bare view.
        const double gs = median(gridScroll), rs = median(refScroll);
        const double gf = median(gridFollow), rf = median(refFollow);
        std::printf("%-9d %-7s %14.3f %14.3f %8.2f\n", n, "scroll", gs, rs, gs / rs);
        std::printf("%-9d %-7s %14.3f %14.3f %8.2f\n", n, "follow", gf, rf, gf / rf);
    }
    return 0;
}
