#pragma once
// The utility services: 25 methods, in slot order.

#include "core/method_table.h"

namespace zq {

// The entry suffix of the three utilities whose native entries differ from the class's.
inline constexpr std::string_view UTIL_framework_suffix = "_ZarpenFramework";

inline constexpr Method UTIL_methods[] = {
    // Slots 0-1: data exchange; the aggregate class marks both with _OCX.
    {"comEnviarDados", "comEnviarDados_OCX", {in_text("dados"), in_int16("valor")}},
    // Untrimmed: spaces around the received data, and the buffer's padding, reach the caller.
    {"comReceberDados", "comReceberDados_OCX", {out_text_raw("dados", 512)}},

    // Slots 2-11: communication, auditing, the version and the settings store.
    {"eAguardarRecepcao", "eAguardarRecepcao", {}},
    {"eAuditar", "eAuditar", {in_text("auditar"), in_int16("tipo")}},
    {"eCancelaComunicacao", "eCancelaComunicacao", {}},
    {"eDefinirModoRegistro", "eDefinirModoRegistro", {in_int16("valor")}},
    {"eVerificarVersaoDLL", "eVerificarVersaoDLL", {out_text("versao", 512)}},
    {"regLogin", "regLogin", {in_text("valor")}},
    // The inputs come before the output buffer.
    {"regRetornaValorChave",
     "regRetornaValorChave",
     {in_text("produto"), in_text("chave"), out_text("valor", 512)},
     ResultForm::int16,
     UTIL_framework_suffix},
    {"regAlteraValorChave",
     "regAlteraValorChave",
     {in_text("produto"), in_text("chave"), in_text("valor")},
     ResultForm::int16,
     UTIL_framework_suffix},
    // One letter from regAlteraValorChave, yet with the class's own suffix.
    {"regAlterarValor", "regAlterarValor", {in_text("chave"), in_text("valor")}},
    {"eDefinirProduto", "eDefinirProduto", {in_text("produto")}},

    // Slots 12-16: only this class reaches these entries. The sections' names do not change the
    // suffix: regGeral_MODEM binds regGeral_MODEM_Zarpen.
    {"regGeral_DUAL", "", {in_text("chave"), in_text("valor")}},
    {"regGeral_MODEM", "", {in_text("chave"), in_text("valor")}},
    {"regGeral_GERAL", "", {in_text("chave"), in_text("valor")}},
    {"regGeral_START", "", {in_text("chave"), in_text("valor")}},
    {"iSelecionarImpressao_QL7700",
     "",
     {in_text("destino")},
     ResultForm::int16,
     UTIL_framework_suffix},

    // Slots 17-22: the XML settings file and the registry.
    {"eXML_AlterarValor", "eXML_AlterarValor", {in_text("stTag"), in_text("stValor")}},
    {"eXML_CarregarArquivo", "eXML_CarregarArquivo", {}},
    {"eXML_CriarArquivo", "eXML_CriarArquivo", {}},
    // By value: the native may answer into stValor's copy, which is dropped.
    {"eXML_RetornarValor", "eXML_RetornarValor", {in_text("stTag"), in_text_answered("stValor")}},
    {"eRegistry_Carregar", "eRegistry_Carregar", {}},
    {"eRegistry_Gravar", "eRegistry_Gravar", {}},

    // Slots 23-24: the RSA key, reachable only through this class.
    // The private key's components in their PKCS #1 order: modulus, public and private
    // exponents, the two primes, the two CRT exponents, the CRT coefficient.
    {"tCarregarChaveRSA",
     "",
     {in_text("n"), in_text("e"), in_text("d"), in_text("p"), in_text("q"), in_text("dp"),
      in_text("dq"), in_text("qp")}},
    {"tCarregarChaveRSA_Arquivo", "", {in_text("stPath")}},
};

inline constexpr ClassTable UTIL_class{UTIL_identity, "_Zarpen", UTIL_methods};

}  // namespace zq
