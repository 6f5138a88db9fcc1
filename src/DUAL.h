/*
 * Holds the printer's methods as compile-time data, from which its class factory, its native
 * binding records and its twins in the aggregate class are all derived. A row's position is its
 * slot, and the other tables refer to it by that number alone.
 */
#pragma once
// The non-fiscal receipt printer: 23 methods, in slot order.

#include "core/method_table.h"

namespace zq {

// Inserting, removing or moving a row shifts the slots after it, so the ranges in
// clsQuintor_blocks must follow: row 12, regVelocidade, is slot 13 there. The second string is the
// aggregate class's name for the method; an empty one would mean no twin.
inline constexpr Method DUAL_methods[] = {
    {"iEnviarBMP", "iEnviarBMP", {in_text("stArqOrigem")}},
    {"iAcionarGaveta", "iAcionarGaveta", {}},
    {"iImprimirArquivo", "iImprimirArquivo", {in_text("stPath")}},
    // By value, unlike the fiscal printer's reader of the same name: nothing comes back through it.
    {"rStatusGaveta", "rStatusGaveta", {in_int16("iStatusGaveta")}},
    {"rStatusDocumento", "rStatusDocumento", {}},
    {"rStatusImpressora", "rStatusImpressora", {}},
    {"iImprimirTexto", "iImprimirTexto", {in_text("stTexto"), in_int16("iTam")}},
    {"iAutenticarDocumento",
     "iAutenticarDocumento",
     {in_text("stTexto"), in_text("stLocal"), in_text("stTimeOut")}},
    {"rStatusGuilhotina", "rStatusGuilhotina", {}},
    {"iReinicializar", "iReinicializar", {}},
    {"iLimparBuffer", "iLimparBuffer", {}},
    {"iConfigurarGuilhotina",
     "iConfigurarGuilhotina",
     {in_int16("iHabilitar"), in_int16("iQtdeLinha")}},
    {"regVelocidade", "regVelocidade", {in_text("stParametro")}},
    {"regTermica", "regTermica", {in_text("stParametro")}},
    {"regTabulacao", "regTabulacao", {in_text("stParametro")}},
    {"regPortaComunicacao", "regPortaComunicacao", {in_text("stParametro")}},
    {"regModoGaveta", "regModoGaveta", {in_text("stParametro")}},
    {"regLinhasGuilhotina", "regLinhasGuilhotina", {in_text("stParametro")}},
    {"regEnterFinal", "regEnterFinal", {in_text("stParametro")}},
    {"regAguardarProcesso", "regAguardarProcesso", {in_text("stParametro")}},
    {"regCodePageAutomatico", "regCodePageAutomatico", {in_text("stParametro")}},
    {"regInicializou", "regInicializou", {in_text("stParametro")}},
    {"regZeroCortado", "regZeroCortado", {in_text("stParametro")}},
};

// The suffix completes each native entry's name: iAcionarGaveta binds
// iAcionarGaveta_DUAL_ZarpenFramework.
inline constexpr ClassTable DUAL_class{DUAL_identity, "_DUAL_ZarpenFramework", DUAL_methods};

}  // namespace zq
