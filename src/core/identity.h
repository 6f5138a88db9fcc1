#pragma once
// Who the component is to clients and to the registry: its type library and its five classes.
// The registration remover shares these identifiers; it includes this header and nothing else.

#include <span>
#include <string_view>

#include "core/guid.h"

namespace zq {

struct Version {
  uint16_t major;
  uint16_t minor;
};

// An identifier of an earlier version of a class's default interface, kept as a hidden alias.
struct EarlierInterface {
  std::string_view alias_name;
  Guid iid;
  Version version;
};

struct ClassIdentity {
  std::string_view name;            // class name, also the tail of the program identifier
  std::string_view program_id;      // "ZarpenQuintor." + name
  std::string_view interface_name;  // "_" + name
  Guid clsid;
  Guid iid;
  Version version;  // of class and interface alike
  uint32_t dispid_base;
  std::span<const EarlierInterface> earlier;  // oldest first
};

inline constexpr std::string_view library_name = "ZarpenQuintor";
// The file as it ships, and the assembly that describes it to applications that use it without
// registration, found by its manifest's name beside them.
inline constexpr std::string_view component_file_name = "ZarpenQuintor.ocx";
inline constexpr std::string_view assembly_name = "ZarpenQuintor.X";
inline constexpr Guid library_id = make_guid("F1A704F7-98F9-408D-88F2-B2C8BFB6437E");
inline constexpr Version library_version{8, 4};
inline constexpr uint32_t library_locale = 1033;
// The platform's library flags: LIBFLAG_FCONTROL (2), a library that describes controls.
inline constexpr uint16_t library_flags = 2;

// The one application identifier that every class names: its key asks the platform to load the
// class into its own DLL surrogate for a client that cannot load the component in process (a
// 64-bit one). The registration remover leaves it; it names no file and grants no rights.
inline constexpr Guid application_id = make_guid("FA07C824-880F-4FC6-89F9-E7BBE2F560B0");

inline constexpr EarlierInterface clsQuintor_earlier[] = {
    {"clsQuintor___v0", make_guid("F525B2EF-2313-4396-B34D-8703C5318735"), {1, 0}},
    {"clsQuintor___v1", make_guid("B1D8647E-C3F3-408F-89B1-B78667D34C2E"), {1, 1}},
    {"clsQuintor___v2", make_guid("F4992230-37D4-45FB-B13C-665278CA4A77"), {1, 2}},
};
inline constexpr EarlierInterface MODEM_earlier[] = {
    {"MODEM___v0", make_guid("4F343F0E-217D-4997-96FD-62AE2CA6DF66"), {1, 0}},
};
inline constexpr EarlierInterface ECF_earlier[] = {
    {"ECF___v0", make_guid("813E8BF4-A15A-4785-AFE5-FDAE13DFCB2F"), {1, 0}},
};
inline constexpr EarlierInterface UTIL_earlier[] = {
    {"UTIL___v0", make_guid("328F98DE-2B41-4D3B-A30C-50FFE04053B7"), {1, 0}},
    {"UTIL___v1", make_guid("F3671B1B-942F-4144-99CC-ABC11BD9D888"), {1, 1}},
};

inline constexpr ClassIdentity clsQuintor_identity{
    "clsQuintor",
    "ZarpenQuintor.clsQuintor",
    "_clsQuintor",
    make_guid("73E200A8-C371-4354-B915-BD8F127482D4"),
    make_guid("224F9585-78E0-49E7-9E12-1216F83B6EA9"),
    {1, 8},
    0x600302CB,
    clsQuintor_earlier};
inline constexpr ClassIdentity MODEM_identity{"MODEM",
                                              "ZarpenQuintor.MODEM",
                                              "_MODEM",
                                              make_guid("F0F91F71-FAE9-43E9-B58E-BA670B4591DC"),
                                              make_guid("BB397F4E-A904-4793-9E49-E4FA01F4F03D"),
                                              {1, 2},
                                              0x60030015,
                                              MODEM_earlier};
inline constexpr ClassIdentity ECF_identity{"ECF",
                                            "ZarpenQuintor.ECF",
                                            "_ECF",
                                            make_guid("9FF5A9BC-8E0C-4133-88E0-89A2560E53A3"),
                                            make_guid("83CD0C27-02AE-489A-8E19-31BBFE029562"),
                                            {1, 1},
                                            0x600300B7,
                                            ECF_earlier};
inline constexpr ClassIdentity DUAL_identity{"DUAL",
                                             "ZarpenQuintor.DUAL",
                                             "_DUAL",
                                             make_guid("4254FAA1-DA4F-44A7-B94C-F96A3F38F181"),
                                             make_guid("760D1538-8AAF-485A-A151-27AA4E9C852A"),
                                             {1, 0},
                                             0x6003002F,
                                             {}};
inline constexpr ClassIdentity UTIL_identity{"UTIL",
                                             "ZarpenQuintor.UTIL",
                                             "_UTIL",
                                             make_guid("1081F6C2-E345-4EB5-A0CC-3E71530E24FA"),
                                             make_guid("37E87FBF-C44F-45FD-8F63-9C1E2EC13447"),
                                             {1, 3},
                                             0x6003001D,
                                             UTIL_earlier};

// The order in which the type library describes the classes.
inline constexpr const ClassIdentity* all_class_identities[] = {
    &clsQuintor_identity, &MODEM_identity, &ECF_identity, &DUAL_identity, &UTIL_identity};

}  // namespace zq
