#pragma once
// The GSM/GPRS modem: 31 methods, in slot order.

#include "core/method_table.h"

namespace zq {

inline constexpr Method MODEM_methods[] = {
    // Slots 0-4: the modem itself and its readings.
    // The aggregate class has no twin of it: only this class reaches the entry.
    {"eTrocarBandeja", "", {}},
    {"eInicializar", "eInicializar_MODEM", {}},
    // The level comes back as the result alone.
    {"rNivelSinalRecebido", "rNivelSinalRecebido_MODEM", {}},
    {"rRetornarImei", "rRetornarImei_MODEM", {out_text("stImei", 512)}},
    {"rRetornarOperadora", "rRetornarOperadora_MODEM", {out_text("stOperadora", 512)}},

    // Slots 5-8: SMS messages.
    // Five buffers of their own, handed over and stored back in this order.
    {"rReceberSms",
     "rReceberSms_MODEM",
     {out_text("stIndice", 512), out_text("stNumTel", 512), out_text("stData", 512),
      out_text("stHora", 512), out_text("stMsg", 512)}},
    {"tEnviarSms", "tEnviarSms_MODEM", {in_text("stNumTel"), in_text("stMsg")}},
    // The index is a text, as in rReceberSms.
    {"eApagarSms", "eApagarSms_MODEM", {in_text("stIndice")}},
    // Lists nothing back to the caller: the result is all there is.
    {"rListarSms", "rListarSms_MODEM", {}},

    // Slots 9-13: the CSD call.
    {"eFinalizarChamadaCsd", "eFinalizarChamadaCsd_MODEM", {}},
    {"rReceberDadosCsd", "rReceberDadosCsd_MODEM", {out_text("stDados", 512)}},
    {"tEnviarDadosCsd", "tEnviarDadosCsd_MODEM", {in_text("stDados")}},
    {"eRealizarChamadaCsd", "eRealizarChamadaCsd_MODEM", {in_text("stNumTel")}},
    {"eAtivarConexaoCsd", "eAtivarConexaoCsd_MODEM", {}},

    // Slots 14-20: the modem's settings, one text each.
    {"regLerApagar", "regLerApagar_MODEM", {in_text("stParametro")}},
    {"regPorta", "regPorta_MODEM", {in_text("stParametro")}},
    {"regThread", "regThread_MODEM", {in_text("stParametro")}},
    {"regVelocidade", "regVelocidade_MODEM", {in_text("stParametro")}},
    {"regTempoAlertar", "regTempoAlertar_MODEM", {in_text("stParametro")}},
    // APP in capitals, as published.
    {"regCaptionWinAPP", "regCaptionWinAPP_MODEM", {in_text("stParametro")}},
    {"regBandejaInicio", "regBandejaInicio_MODEM", {in_text("stParametro")}},

    // Slots 21-30: the GPRS server and client.
    {"eConfigurarServidorGprs", "eConfigurarServidorGprs_MODEM", {}},
    {"eAtivarServidorGprs", "eAtivarServidorGprs_MODEM", {}},
    {"eAguardarConexaoGprs", "eAguardarConexaoGprs_MODEM", {}},
    {"eConfigurarClienteGprs", "eConfigurarClienteGprs_MODEM", {}},
    {"eRealizarConexaoClienteGprs", "eRealizarConexaoClienteGprs_MODEM", {}},
    // By value, unlike rReceberDadosCsd: the native may answer into the copy, which is dropped.
    {"rReceberDadosGprs", "rReceberDadosGprs_MODEM", {in_text_answered("stDados")}},
    {"tEnviarDadosGprs", "tEnviarDadosGprs_MODEM", {in_text("stDados")}},
    {"eFinalizarConexaoGprs", "eFinalizarConexaoGprs_MODEM", {}},
    // The address is not returned through stDados either: its copy is dropped like the one above.
    {"rObterIpConexaoGprs", "rObterIpConexaoGprs_MODEM", {in_text_answered("stDados")}},
    {"rObterStatusConexaoGprs", "rObterStatusConexaoGprs_MODEM", {}},
};

inline constexpr ClassTable MODEM_class{MODEM_identity, "_MODEM_ZarpenFramework", MODEM_methods};

}  // namespace zq
