// The form's way to the record of changes: the Ver menu's entry and the window it opens.
#include "data/DtmGnPSegu.h"
#include "forms/admin/FrmGnPSegu.h"
#include "forms/admin/FrmHistorialCambios.h"
#include "framework/controls/ErrorGuard.h"
#include "framework/data/DataSet.h"
#include "framework/data/Field.h"
#include "framework/data/SDCOMConnection.h"

#include <QAction>
#include <QMenu>

namespace {

// Each field's label in the data module, by field name, for the list's "Campo" column.
QHash<QString, QString> fieldLabels() {
    QHash<QString, QString> labels;
    if (DtmGnPSegu == nullptr)
        return labels;
    for (const fw::DataSet *dataSet : {static_cast<fw::DataSet *>(DtmGnPSegu->QryGpPSegu),
                                       static_cast<fw::DataSet *>(DtmGnPSegu->QryGnDicla),
                                       static_cast<fw::DataSet *>(DtmGnPSegu->QryGnHicla)}) {
        if (dataSet == nullptr)
            continue;
        for (int i = 0; i < dataSet->fieldCount(); ++i) {
            const fw::Field &field = dataSet->field(i);
            if (!field.isCalculated())
                labels.insert(field.fieldName(), field.displayLabel());
        }
    }
    return labels;
}

} // namespace

void TFrmGnPSegu::CrearHistorialCambios() {
    HistorialCambios1 = Ver1->addAction(QStringLiteral("&Historial de cambios..."));
    HistorialCambios1->setObjectName(QStringLiteral("HistorialCambios1"));
    HistorialCambios1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    HistorialCambios1->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    HistorialCambios1->setToolTip(QStringLiteral("Historial de cambios (Ctrl+H)"));
    addAction(HistorialCambios1);
    connect(HistorialCambios1, &QAction::triggered, this,
            [this] { fw::guarded([this] { HistorialCambios1Click(HistorialCambios1); }); });
}

void TFrmGnPSegu::HistorialCambios1Click(QObject *) {
    // One window per form: a second click brings the open one forward.
    auto *historial = findChild<TFrmHistorialCambios *>(QStringLiteral("FrmHistorialCambios"));
    if (historial == nullptr) {
        historial = new TFrmHistorialCambios(DCOMCnction->server(), fieldLabels(), this);
        historial->setWindowFlag(Qt::Window);
        historial->setAttribute(Qt::WA_DeleteOnClose);
    }
    historial->show();
    historial->raise();
    historial->Buscar();
}
