#pragma once
// Small builders shared by the tab layouts of the administration form. Every control gets its
// component name as objectName; bound controls name their data source and field.

#include "data/Codes.h"
#include "framework/controls/DBCheckBox.h"
#include "framework/controls/DBEdit.h"
#include "framework/controls/DBRadioGroup.h"
#include "framework/controls/SystemColors.h"

#include <QBoxLayout>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <array>
#include <initializer_list>

namespace frmgnpsegu {

template<class T> T *nombrar(T *objeto, const char *nombre) {
    objeto->setObjectName(QLatin1String(nombre));
    return objeto;
}

inline fw::DBCheckBox *casilla(QWidget *padre, const char *nombre, const QString &texto,
                               fw::DataSource *origen, const char *campo) {
    auto *box = nombrar(new fw::DBCheckBox(texto, padre), nombre);
    box->setDataSource(origen);
    box->setDataField(QLatin1String(campo));
    return box;
}

// A bound edit of a fixed width, in the window colour as every edit starts.
inline fw::DBEdit *edicion(QWidget *padre, const char *nombre, fw::DataSource *origen,
                           const char *campo, int ancho) {
    auto *edit = nombrar(new fw::DBEdit(padre), nombre);
    edit->setDataSource(origen);
    edit->setDataField(QLatin1String(campo));
    edit->setFixedWidth(ancho);
    fw::colors::setBackground(edit, fw::colors::clWindow());
    return edit;
}

inline QLabel *etiqueta(QWidget *padre, const char *nombre, const QString &texto) {
    return nombrar(new QLabel(texto, padre), nombre);
}

// One line that reads left to right as a sentence; the rest of the line stays empty.
inline QHBoxLayout *fila(std::initializer_list<QWidget *> controles) {
    auto *linea = new QHBoxLayout;
    linea->setContentsMargins(0, 0, 0, 0);
    linea->setSpacing(4);
    for (QWidget *control : controles)
        linea->addWidget(control);
    linea->addStretch(1);
    return linea;
}

// The items of a radio group from a code list: the option texts, each storing its code.
template<std::size_t N>
void llenarOpciones(fw::DBRadioGroup *grupo, const std::array<codes::CodeOption, N> &opciones) {
    QStringList textos, valores;
    for (const auto &opcion : opciones) {
        textos << opcion.text.toString();
        valores << opcion.code.toString();
    }
    grupo->setItems(textos);
    grupo->setValues(valores);
}

} // namespace frmgnpsegu
