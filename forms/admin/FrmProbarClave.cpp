/*
 * Tries a candidate password against the security policy as it stands in the record, and repeats
 * the trial whenever the user, the password or the record changes. Each of these signals leads to
 * Evaluar(), which rebuilds both lists from nothing. The advice on the policy itself is worked out
 * locally, while the verdict on the password comes from the server's ValidarClave, which receives
 * the user, the candidate and the policy as JSON. The server and the record are held by reference
 * and must outlive the window.
 */
#include "forms/admin/FrmProbarClave.h"

#include "appserver/AppServer.h"
#include "appserver/ServerError.h"
#include "appserver/network/Scram.h"
#include "framework/data/DataSet.h"
#include "framework/data/Field.h"
#include "policy/PolicyJson.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

using namespace Qt::StringLiterals;

// The record's values as the screen holds them now, edits not yet posted included.
policy::PolicyRecord currentRecord(const fw::DataSet &record) {
    // Stays empty when the data set is closed or has no rows, so the result is a policy record
    // without values instead of a read from a row that is not there.
    QVariantMap values;
    if (record.active() && !record.isEmpty()) {
        for (int i = 0; i < record.fieldCount(); ++i) {
            const fw::Field &field = record.field(i);
            // Calculated fields are left out, so the policy is built from the record's other
            // fields only.
            if (!field.isCalculated())
                values.insert(field.fieldName(), field.value());
        }
    }
    return policy::PolicyRecord(values);
}

// The switch has no default; PolicyError breaks out to the final return, which also gives a text
// for a value outside the enumeration.
QString mark(policy::Outcome outcome) {
    switch (outcome) {
    case policy::Outcome::Met:
        return u"Cumple"_s;
    case policy::Outcome::Broken:
        return u"No cumple"_s;
    case policy::Outcome::NotVerifiable:
        return u"No verificable"_s;
    case policy::Outcome::PolicyError:
        break;
    }
    return u"Error de la política"_s;
}

// Both lists are flat tables of two columns, hence no root decoration. They are only read, so
// selection is off, and long texts wrap in the last column, which takes the remaining width.
QTreeWidget *list(const QStringList &titles, const QString &name, QWidget *parent) {
    auto *tree = new QTreeWidget(parent);
    tree->setObjectName(name);
    tree->setHeaderLabels(titles);
    tree->setRootIsDecorated(false);
    tree->setWordWrap(true);
    tree->setSelectionMode(QAbstractItemView::NoSelection);
    tree->header()->setStretchLastSection(true);
    return tree;
}

} // namespace

TFrmProbarClave::TFrmProbarClave(appserver::AppServer &server, fw::DataSet &record, QWidget *parent)
    : QWidget(parent)
    , server_(server)
    , record_(record) {
    setObjectName(u"FrmProbarClave"_s);
    setWindowTitle(u"Probar una clave"_s);
    resize(640, 480);

    EdtUsuario = new QLineEdit(this);
    EdtUsuario->setObjectName(u"EdtUsuario"_s);
    EdtUsuario->setMaxLength(8);
    EdtClave = new QLineEdit(this);
    EdtClave->setObjectName(u"EdtClave"_s);
    EdtClave->setEchoMode(QLineEdit::Password);
    ChkMostrar = new QCheckBox(u"&Mostrar la clave"_s, this);
    ChkMostrar->setObjectName(u"ChkMostrar"_s);
    LblResumen = new QLabel(this);
    LblResumen->setObjectName(u"LblResumen"_s);
    LblResumen->setWordWrap(true);
    LstReglas = list({u"Resultado"_s, u"Regla"_s}, u"LstReglas"_s, this);
    LstAvisos = list({u"Tipo"_s, u"Aviso"_s}, u"LstAvisos"_s, this);

    auto *fields = new QFormLayout;
    fields->addRow(u"&Usuario:"_s, EdtUsuario);
    fields->addRow(u"&Clave:"_s, EdtClave);
    fields->addRow(QString(), ChkMostrar);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(LblResumen);
    layout->addWidget(LstReglas, 3);
    layout->addWidget(new QLabel(u"Coherencia de la política y recomendaciones:"_s, this));
    layout->addWidget(LstAvisos, 2);
    auto *note = new QLabel(u"La prueba no guarda nada: ni la clave ni los cambios de la "
                            u"política."_s,
                            this);
    note->setWordWrap(true);
    layout->addWidget(note);

    connect(EdtUsuario, &QLineEdit::textChanged, this, &TFrmProbarClave::Evaluar);
    connect(EdtClave, &QLineEdit::textChanged, this, &TFrmProbarClave::Evaluar);
    // Only the display changes: the text stays the same, so textChanged is not emitted and nothing
    // is evaluated again.
    connect(ChkMostrar, &QCheckBox::toggled, this, [this](bool mostrar) {
        EdtClave->setEchoMode(mostrar ? QLineEdit::Normal : QLineEdit::Password);
    });
    // The policy being edited: every change of a field, a cancel, a post, another record.
    connect(&record_, &fw::DataSet::dataEvent, this, [this](fw::DataEvent event, fw::Field *) {
        // These two events are passed over; each of the others evaluates again, which costs one
        // server call while there is a record.
        if (event != fw::DataEvent::UpdateState && event != fw::DataEvent::UpdateRecord)
            Evaluar();
    });
    connect(&record_, &fw::DataSet::reset, this, &TFrmProbarClave::Evaluar);
    // Fills the window before the first keystroke, with both edits empty. It has to come after the
    // widgets are created, since Evaluar() writes to them.
    Evaluar();
}

TFrmProbarClave::~TFrmProbarClave() = default;

// Clearing a password that is not empty emits textChanged, so Evaluar() runs once more with an
// empty candidate before the window closes, and the results of the old one go too.
void TFrmProbarClave::closeEvent(QCloseEvent *event) {
    // The candidate does not stay in the closed window.
    EdtClave->clear();
    QWidget::closeEvent(event);
}

// The advice is filled in first and does not depend on the server, so it remains visible when the
// call below fails.
void TFrmProbarClave::Evaluar() {
    const policy::PolicyRecord policy = currentRecord(record_);

    LstAvisos->clear();
    for (const policy::Advice &advice : policy::revisarPolitica(policy)) {
        auto *item = new QTreeWidgetItem(
            LstAvisos, {advice.incoherent ? u"Incoherencia"_s : u"Recomendación"_s, advice.text});
        item->setToolTip(1, advice.text + u"\n("_s + advice.fields.join(u", "_s) + u')');
    }
    LstAvisos->resizeColumnToContents(0);

    // Cleared before the early returns, so that rules from an earlier password never stand beside
    // a message that there is no record or no answer.
    LstReglas->clear();
    if (!record_.active() || record_.isEmpty()) {
        LblResumen->setText(u"No hay registro de parámetros de seguridad que probar."_s);
        return;
    }
    // This local copy is passed to wipe() on both the failing and the normal path, right after the
    // call has used it. A return added between the call and those lines would need the same step.
    QString candidate = EdtClave->text();
    QVariant answer;
    try {
        answer = server_.call(u"ValidarClave"_s,
                              {EdtUsuario->text(), candidate, policy::recordToJson(policy)});
    } catch (const appserver::ServerError &error) {
        appserver::network::scram::wipe(candidate);
        LblResumen->setText(u"No se pudo probar la clave: %1"_s.arg(error.message()));
        return;
    }
    appserver::network::scram::wipe(candidate);
    const auto rules = policy::rulesFromJson(answer.toString());
    // No value means that the answer could not be read. An empty list is a valid answer with
    // another meaning, handled further down.
    if (!rules) {
        LblResumen->setText(u"El servidor de aplicaciones dio una respuesta que esta pantalla no "
                            u"entiende."_s);
        return;
    }
    int notMet = 0;
    for (const policy::RuleResult &rule : *rules) {
        auto *item = new QTreeWidgetItem(LstReglas, {mark(rule.outcome), rule.reason});
        item->setToolTip(1, rule.fields.join(u", "_s));
        // Whatever is not Met counts against the password, including a rule that could not be
        // verified: with five rules met and one not verifiable, the summary says that 1 of the 6
        // is not met.
        if (rule.outcome != policy::Outcome::Met) {
            ++notMet;
            item->setForeground(0, QColor(0xb0, 0x00, 0x20));
        } else {
            item->setForeground(0, QColor(0x00, 0x70, 0x30));
        }
    }
    LstReglas->resizeColumnToContents(0);
    // Must be tested before notMet, which is also 0 when there are no rules; in the other order an
    // inactive policy would be reported as accepting the password with 0 rules.
    if (rules->isEmpty())
        LblResumen->setText(u"Los parámetros de seguridad no están activos: ninguna regla se "
                            u"aplica."_s);
    else if (notMet == 0)
        LblResumen->setText(u"La política acepta la clave: cumple las %1 reglas que se "
                            u"aplican."_s.arg(rules->size()));
    else
        LblResumen->setText(u"La política rechaza la clave: no cumple %1 de las %2 reglas que se "
                            u"aplican."_s.arg(notMet)
                                .arg(rules->size()));
}
