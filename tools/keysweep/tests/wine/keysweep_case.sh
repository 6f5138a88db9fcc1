#!/usr/bin/env bash
# keysweep_case.sh CASE: one end-to-end case of keysweep on the real registry of a Wine prefix.
# It writes the keys of the case, runs the tool with its standard input at its end, and compares
# the tool's lines (carriage returns stripped), its exit code and the keys left afterwards.
# The test gives KEYSWEEP_EXE, KEYSWEEP_LOCK, KEYSWEEP_ODD_KEYS, KEYSWEEP_DEFAULT_PREFIX, ZQ_WINE_RUN,
# ZQ_DIST_DIR.
set -euo pipefail
case_name=$1

# keysweep removes the component's registration, on which other tests of the same run rely, so it
# works in a prefix of its own beside the run's.
export ZQ_WINEPREFIX="${ZQ_WINEPREFIX:-$KEYSWEEP_DEFAULT_PREFIX}-keysweep"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

abort_case() {
  echo "FAILED: $*"
  exit 1
}

wine_run() { bash "$ZQ_WINE_RUN" "$@" </dev/null; }
windows_path() { bash "$ZQ_WINE_RUN" --windows-path "$1"; }

# The tool's class order, written out here so that a wrong table in the tool shows.
labels=(clsQuintor DUAL ECF MODEM UTIL)
clsids=("{73E200A8-C371-4354-B915-BD8F127482D4}" "{4254FAA1-DA4F-44A7-B94C-F96A3F38F181}"
  "{9FF5A9BC-8E0C-4133-88E0-89A2560E53A3}" "{F0F91F71-FAE9-43E9-B58E-BA670B4591DC}"
  "{1081F6C2-E345-4EB5-A0CC-3E71530E24FA}")
library_id="{F1A704F7-98F9-408D-88F2-B2C8BFB6437E}"
type_library="TypeLib\\$library_id"
class_key() { printf 'CLSID\\%s' "${clsids[$1]}"; }
program_id() { printf 'ZarpenQuintor.%s' "${labels[$1]}"; }
component_keys() {  # [further keys...]
  printf '%s\n' "$type_library" "$@"
  for i in 0 1 2 3 4; do class_key "$i" && echo; done
  for i in 0 1 2 3 4; do program_id "$i" && echo; done
}

long_name() { printf "%${1}s" "" | tr ' ' "$2"; }
# One digit off the component's own.
near_library_id="{F1A704F7-98F9-408D-88F2-B2C8BFB6437F}"
decoys=("TypeLib\\KeysweepDecoy\\Inner" "TypeLib\\$(long_name 251 D)" "TypeLib\\$near_library_id\\1.0")
# Another library's key, written afresh by every case: a faulty run that removes the whole TypeLib
# tree cannot make later runs fail for want of one.
foreign_type_library="TypeLib\\KeysweepForeign\\1.0"
# Another program's class, which a link below one of the component's keys may name.
foreign_class="CLSID\\KeysweepForeignClass"
foreign_class_keys=("$foreign_class\\InprocServer32=C:\\foreign.dll" "$foreign_class\\Sub\\Deep")
# HKEY_CLASSES_ROOT as a link names it.
classes_root='\Registry\Machine\Software\Classes'

# Writes keys below HKEY_CLASSES_ROOT in one import, from arguments "PATH" (the key alone),
# "PATH=VALUE" (with that default value) or "-PATH" (the key and everything below it removed).
write_keys() {
  local entry file="$work/keys.reg"
  {
    printf 'REGEDIT4\r\n'
    for entry; do
      case $entry in
        -*) printf '\r\n[-HKEY_CLASSES_ROOT\\%s]\r\n' "${entry#-}" ;;
        *=*)
          local value=${entry#*=}
          value=${value//\\/\\\\}
          printf '\r\n[HKEY_CLASSES_ROOT\\%s]\r\n@="%s"\r\n' "${entry%%=*}" "${value//\"/\\\"}"
          ;;
        *) printf '\r\n[HKEY_CLASSES_ROOT\\%s]\r\n' "$entry" ;;
      esac
    done
  } >"$file"
  wine_run reg import "$(windows_path "$file")" >/dev/null 2>&1 || fail "importing keys"
}

exists() { wine_run reg query "HKCR\\$1" >/dev/null 2>&1; }
expect_present() {
  local key
  for key; do exists "$key" || fail "key $key is gone"; done
}
expect_gone() {
  local key
  for key; do ! exists "$key" || fail "key $key is still there"; done
}

# Nothing of the component or of the decoys is left over from an earlier case.
reset() {
  local key removals=()
  while read -r key; do removals+=("-$key"); done < <(component_keys)
  write_keys "${removals[@]}" "-TypeLib\\KeysweepDecoy" "-${decoys[1]}" "-TypeLib\\$near_library_id" \
    "$foreign_type_library" "-$foreign_class" "${foreign_class_keys[@]}"
}

# Writes or removes keys that reg import cannot: links, and names holding a NUL (written '|').
odd_keys() { wine_run "$KEYSWEEP_ODD_KEYS" "$@" || fail "keysweep_odd_keys $*"; }

# By the component's own registration alone: every key that the tool is to remove comes from it.
register_component() {
  local missing="" key
  local ocx="$ZQ_DIST_DIR/ZarpenQuintor.ocx"
  [ -f "$ocx" ] || abort_case "no component at $ocx"
  wine_run regsvr32 /s "$(windows_path "$ocx")" || fail "regsvr32 of $ocx"
  while read -r key; do exists "$key" || missing+=" $key"; done < <(component_keys "$type_library\\8.4\\FLAGS")
  [ -z "$missing" ] || abort_case "the registration left out:$missing"
}

# Runs the tool, under keysweep_lock when keys are given to lock; its exit code must be 0. A run
# takes a few seconds; one that has not ended after a minute never would.
run_keysweep() {
  local rc=0
  if [ $# -gt 0 ]; then
    wine_run "$KEYSWEEP_LOCK" "$(windows_path "$KEYSWEEP_EXE")" "$@" >"$work/raw" || rc=$?
  else
    timeout 60 bash "$ZQ_WINE_RUN" "$KEYSWEEP_EXE" </dev/null >"$work/raw" || rc=$?
  fi
  [ "$rc" -ne 124 ] || fail "the run did not end"
  [ "$rc" -eq 0 ] || fail "exit code $rc, expected 0"
  tr -d '\r' <"$work/raw" >"$work/lines"
}

# Expected lines from "T CCCCC PPPPP": type library ('-' for no line), classes, program
# identifiers, in order: D deleted, N not found, E failure.
expect_lines() {
  local outcomes=${1// /} i
  line() {
    case $1 in
      D) echo "Chave $2: Apagado." ;;
      N) echo "Chave $2: Nao encontrada." ;;
      E) echo "Chave $2: Erro de abertura." ;;
    esac
  }
  {
    [ "${outcomes:0:1}" = - ] || line "${outcomes:0:1}" TypeLib
    for i in 0 1 2 3 4; do line "${outcomes:1+i:1}" "${labels[$i]}"; done
    for i in 0 1 2 3 4; do line "${outcomes:6+i:1}" "$(program_id $i)"; done
  } >"$work/expected"
  diff -u "$work/expected" "$work/lines" >&2 || fail "lines differ (- expected, + printed)"
}

every_component_key_gone() {
  local key
  while read -r key; do expect_gone "$key"; done < <(component_keys)
}

reset
case $case_name in
  no_keys)
    run_keysweep
    expect_lines "- NNNNN NNNNN"
    ;;
  full_registration)
    register_component
    run_keysweep
    expect_lines "D DDDDD DDDDD"
    every_component_key_gone
    expect_present "$foreign_type_library"
    ;;
  type_library_through_the_second_class)
    register_component
    write_keys "-$(class_key 0)"
    run_keysweep
    expect_lines "D NDDDD DDDDD"
    every_component_key_gone
    ;;
  nested_subkeys)
    write_keys "$(class_key 1)\\Level1\\Level2\\Level3\\Level4\\Level5=deepest" \
      "$(class_key 1)\\Level1\\Level2\\Side\\Leaf" "$(class_key 1)\\Level1\\Other" \
      "$(class_key 1)\\InprocServer32=C:\\ZarpenQuintor.ocx" "$(program_id 1)\\CLSID=${clsids[1]}"
    run_keysweep
    expect_lines "- NDNNN NDNNN"
    expect_gone "$(class_key 1)" "$(program_id 1)"
    ;;
  undeletable_key)
    # Subkeys come in name order: InprocServer32 goes before the locked ProgID, TypeLib stays.
    register_component
    run_keysweep "$(class_key 1)\\ProgID"
    expect_lines "D DEDDD DDDDD"
    expect_present "$(class_key 1)\\ProgID" "$(class_key 1)\\TypeLib"
    expect_gone "$(class_key 1)\\InprocServer32" "$type_library" "$(class_key 0)" "$(program_id 1)"
    ;;
  every_deletion_fails)
    register_component
    locked=("$type_library\\8.4\\FLAGS")
    for i in 0 1 2 3 4; do locked+=("$(class_key $i)\\InprocServer32" "$(program_id $i)\\CLSID"); done
    run_keysweep "${locked[@]}"
    expect_lines "E EEEEE EEEEE"
    expect_present "${locked[@]}"
    ;;
  subkey_name_that_does_not_fit)
    # The class key's path and a backslash take 45 characters, so 214 more fill the path to the
    # last character before its terminator: that name goes, the one a character longer stays.
    write_keys "$(class_key 0)\\$(long_name 214 n)" "$(class_key 0)\\$(long_name 215 n)" \
      "$(program_id 0)\\CLSID=${clsids[0]}"
    run_keysweep
    expect_lines "- ENNNN DNNNN"
    expect_gone "$(class_key 0)\\$(long_name 214 n)"
    expect_present "$(class_key 0)\\$(long_name 215 n)"
    ;;
  values_naming_no_single_type_library_key)
    # Empty, with a backslash, one byte too long, another library's identifier: none of them is
    # used, and the search finds the library through the fifth class, named in lower case.
    register_component
    write_keys "$(class_key 0)\\TypeLib=" "$(class_key 1)\\TypeLib=KeysweepDecoy\\Inner" \
      "$(class_key 2)\\TypeLib=$(long_name 252 D)" "$(class_key 3)\\TypeLib=$near_library_id" \
      "$(class_key 4)\\TypeLib=${library_id,,}" "${decoys[@]}"
    run_keysweep
    expect_lines "D DDDDD DDDDD"
    every_component_key_gone
    expect_present "${decoys[@]}" "$foreign_type_library"
    ;;
  link_to_a_foreign_tree)
    # Followed, the link would lead the walk into the other class and delete it.
    register_component
    link="$(class_key 2)\\KeysweepLink"
    odd_keys link "$link" "$classes_root\\$foreign_class"
    run_keysweep
    odd_keys remove "$link"  # left behind only by a faulty run
    expect_lines "D DDDDD DDDDD"
    every_component_key_gone
    expect_present "$foreign_class\\InprocServer32" "$foreign_class\\Sub\\Deep"
    ;;
  dangling_link)
    # Followed, the link would be reported missing and yet stay listed.
    register_component
    link="$(class_key 2)\\KeysweepDangling"
    odd_keys link "$link" "$classes_root\\KeysweepNowhere"
    run_keysweep
    odd_keys remove "$link"
    expect_lines "D DDDDD DDDDD"
    every_component_key_gone
    expect_gone KeysweepNowhere
    ;;
  subkey_names_holding_a_nul)
    # Cut at the NUL, one name designates a key that is not there, the other the class key
    # itself. Neither can be deleted by its path: both classes fail, and the run goes on.
    register_component
    nul_names=("$(class_key 3)\\|Hidden" "$(class_key 4)\\Keysweep|Hidden")
    odd_keys key "${nul_names[0]}" key "${nul_names[1]}"
    run_keysweep
    odd_keys remove "${nul_names[0]}" remove "${nul_names[1]}"
    expect_lines "D DDDEE DDDDD"
    expect_present "$(class_key 3)\\InprocServer32" "$(class_key 4)\\ProgID"
    expect_gone "$(class_key 2)" "$(program_id 4)"
    ;;
  *)
    fail "no case named $case_name"
    ;;
esac

if [ "$failures" -gt 0 ]; then
  echo "--- printed:"
  cat "$work/lines" 2>/dev/null || true
  exit 1
fi
echo "keysweep case $case_name passed"
