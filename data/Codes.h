#pragma once
// The code lists of the security parameter record: the code a field stores and the option text the
// form shows for it, in the order the form offers them. The radio groups and the code combo read
// their options from here, and the data module its defaults, so a code is written in one place.

#include <QStringView>
#include <array>

namespace codes {

struct CodeOption {
    QStringView code; // what the field stores: one character
    QStringView text; // what the user sees
};

// CON_TCAR: the kind of characters a password is made of.
inline constexpr std::array<CodeOption, 6> ConTcar{{
    {u"L", u"Unicamente Letras"},
    {u"N", u"Unicamente Números"},
    {u"A", u"Letras y Números"},
    {u"C", u"Letras o Números"},
    {u"E", u"Debe Poseer Letras"},
    {u"U", u"Debe Poseer Números"},
}};
inline constexpr QStringView ConTcarNuevo = u"A"; // the value of a new record

// CON_TDIN: the unit of CON_DINV, how long an earlier password stays invalid.
// "Siempre" stores "P" (para siempre, permanent): an earlier password never becomes valid again,
// whatever CON_DINV holds. Every reader of CON_TDIN in the suite must read "P" this way.
inline constexpr QStringView ConTdinSiempre = u"P";
inline constexpr std::array<CodeOption, 5> ConTdin{{
    {u"D", u"Días"},
    {u"S", u"Semanas"},
    {u"M", u"Meses"},
    {u"A", u"Años"},
    {ConTdinSiempre, u"Siempre"},
}};

// TIP_VALI: how logins are validated against the directory service.
inline constexpr std::array<CodeOption, 5> TipVali{{
    {u"W", u"WinNT"},
    {u"L", u"LDAP"},
    {u"A", u"API"},
    {u"S", u"SSPI"},
    {u"N", u"LDAP NOVELL"},
}};

// ACT_ESTA, the operation of the audit stamp every table of the module carries.
inline constexpr QStringView ActEstaAlta = u"A";         // the row was created
inline constexpr QStringView ActEstaModificacion = u"M"; // the row was changed

} // namespace codes
