#pragma once
// The lookup button: it carries the settings a lookup dialog reads (query, columns to take,
// target fields, titles) and receives the values of the accepted row (Valores, LookUpValue).
// It knows no dialog itself: its click runs OnClick, which the owner points at the dialog.

#include "framework/data/DataSet.h"
#include "framework/data/SDCOMConnection.h"

#include <QPointer>
#include <QStringList>
#include <QToolButton>
#include <functional>

namespace fw {

class TZPField : public QToolButton {
    Q_OBJECT
public:
    explicit TZPField(QWidget *parent = nullptr);
    ~TZPField() override;

    int Tag = 0;                            // 0: the dialog lists all rows; else QBE first
    QPointer<SDCOMConnection> RemoteServer; // weak; may be empty (see effectiveRemoteServer)
    QPointer<fw::DataSet> DataSet;          // weak; the target dataset, may be null
    QString Titulo;                         // the dialog's caption
    QStringList SQL;                        // the lookup query, one line per entry
    QStringList Variables;                  // line i: a column of the query to take
    QStringList Destino;                    // line i: the target field for Variables line i
    QStringList Titulos;                    // column titles, in column order
    QStringList Valores;                    // written by the dialog: the taken values
    QString LookUpField;                    // a column whose value goes to LookUpValue
    QString LookUpValue;                    // written by the dialog
    QString DataBaseName;                   // kept for the callers; nothing reads it

    void setHint(const QString &hint) { setToolTip(hint); }
    QString hint() const { return toolTip(); }

    // The connection a lookup uses: RemoteServer when set; otherwise the remote server of the
    // target DataSet when that is an SClientDataSet; otherwise null.
    SDCOMConnection *effectiveRemoteServer() const;

    // Runs OnClick with this button as sender, as a user's click does, also when the button is
    // hidden or disabled (the history grid's ellipsis reaches a hidden button this way). Errors
    // thrown by the hook are shown in an error box.
    void Click();

    std::function<void(QObject *)> OnClick;
};

} // namespace fw
