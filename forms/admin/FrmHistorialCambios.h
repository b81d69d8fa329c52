#pragma once
// "Historial de cambios": the record of changes to the security settings, read-only, newest
// first, a page at a time, filtered by table, user, field and dates, one row per changed field
// with the fields' own labels; exportable to CSV. It reads through the form's connection and
// changes nothing.

#include <QDateTime>
#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QStandardItemModel;
class QTableView;

namespace appserver {
class AppServer;
}

class TFrmHistorialCambios : public QDialog {
    Q_OBJECT
public:
    // server is the form's connection; labels name each field (name -> label). Does not take
    // ownership of server, which must outlive the dialog.
    TFrmHistorialCambios(appserver::AppServer &server, QHash<QString, QString> labels,
                         QWidget *parent);

    // Reads the newest page of the entries the filters select, replacing the list.
    void Buscar();
    // Reads the next page of older entries, added under the list.
    void CargarMas();
    // Writes every entry the filters select (all pages) to path as CSV; throws on failure.
    void ExportarCsv(const QString &path);

    QStandardItemModel *rows() const { return model_; }

private:
    struct Query {
        QString sql;
        QVariantList params;
    };
    Query query(qint64 beforeId, int limit) const;
    // Adds the rows of a page; returns how many entries it held.
    int addPage(qint64 beforeId);
    QString labelOf(const QString &field) const;
    void exportAsked();

    appserver::AppServer &server_;
    QHash<QString, QString> labels_;
    QComboBox *table_;
    QLineEdit *user_;
    QComboBox *field_;
    QCheckBox *fromOn_;
    QDateEdit *from_;
    QCheckBox *toOn_;
    QDateEdit *to_;
    QTableView *view_;
    QStandardItemModel *model_;
    QLabel *count_;
    QPushButton *more_;
    qint64 oldestShown_ = 0; // 0: nothing shown yet
    int entriesShown_ = 0;
};
