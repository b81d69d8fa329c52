/*
 * Shows the connection values of a HostOptions as one line edit each and turns the edited texts
 * back into a HostOptions. The constructor fills the fields and connects the two buttons to accept
 * and reject; it loads nothing itself. The caller runs the dialog and reads options() once it was
 * accepted, so a cancelled dialog changes nothing.
 */
#include "host/ConnectionDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

ConnectionDialog::ConnectionDialog(const HostOptions &options, QWidget *parent)
    : QDialog(parent)
    , original_(options) {
    setObjectName(QStringLiteral("ConnectionDialog"));
    setWindowTitle(QStringLiteral("Conexión"));
    auto *form = new QFormLayout(this);
    // Each edit is a child of the dialog, which deletes it; the member pointers only refer to it.
    // The object name lets a field be found with findChild.
    const auto edit
        = [this, form](const QString &name, const QString &label, const QString &value) {
              auto *line = new QLineEdit(value, this);
              line->setObjectName(name);
              form->addRow(label, line);
              return line;
          };
    module_ = edit(QStringLiteral("EdtModulo"), QStringLiteral("Módulo"), options.modulePath);
    protocol_ = edit(QStringLiteral("EdtProtocolo"), QStringLiteral("Protocolo"), options.protocol);
    alias_ = edit(QStringLiteral("EdtAlias"), QStringLiteral("Alias"), options.alias);
    server_ = edit(QStringLiteral("EdtServidor"), QStringLiteral("Servidor"), options.server);
    user_ = edit(QStringLiteral("EdtUsuario"), QStringLiteral("Usuario"), options.user);
    password_ = edit(QStringLiteral("EdtClave"), QStringLiteral("Contraseña"), options.password);
    password_->setEchoMode(QLineEdit::Password);
    company_ = edit(QStringLiteral("EdtEmpresa"), QStringLiteral("Empresa"), options.company);
    params_ = edit(QStringLiteral("EdtParametros"), QStringLiteral("Parámetros"),
                   options.extraParameters);
    client_ = edit(QStringLiteral("EdtCliente"), QStringLiteral("Cliente"), options.clientInfo);
    module_->setMinimumWidth(420);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Cargar"));
    buttons->button(QDialogButtonBox::Ok)->setDefault(true); // Return in any field loads
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

HostOptions ConnectionDialog::options() const {
    // Starting from the copy keeps what has no field here, such as screenshotPath.
    HostOptions o = original_;
    o.modulePath = module_->text();
    o.protocol = protocol_->text();
    o.alias = alias_->text();
    o.server = server_->text();
    // The flag holds only while the server text is unchanged: another path typed over the default
    // database gives false, and loadModule then creates no folder for it. A flag that was false
    // stays false.
    o.defaultServer = original_.defaultServer && o.server == original_.server;
    o.user = user_->text();
    o.password = password_->text();
    o.company = company_->text();
    o.extraParameters = params_->text();
    o.clientInfo = client_->text();
    return o;
}
