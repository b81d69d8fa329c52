#pragma once
// The fixed identity of the module's application server: what every load stores in the
// host-context globals and what the getters hand out.

namespace identity {

inline constexpr char16_t kServerGUID[] = u"{AA60267A-A685-487F-BA23-8D0D371E3462}";
inline constexpr char16_t kServerName[] = u"ZGnPSegu.ZGnPSeguDmr";
inline constexpr char16_t kServerGUIDNet[] = u"{A2148878-EDAE-48B1-A2FF-B24EA795A938}";
inline constexpr char16_t kServerNameNet[] = u"ZGnPSeguBD.ZGnPSegu";
inline constexpr char16_t kPublicKeyToken[] = u"7c13e5d09b2f64a1";

} // namespace identity
