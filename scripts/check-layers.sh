#!/usr/bin/env bash
# Checks the layering of src/ (docs/ARCHITECTURE.md), as the test command does:
#   1. each folder includes only folders on floors below its own, so the include graph between
#      folders has no cycle and base/ includes nothing of ours;
#   2. no Windows header, type or call appears outside src/platform.
# Prints every breach and exits 1 when there is one.
# Usage: bash scripts/check-layers.sh [source tree, default: this one]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
src=$root/src

# The floors, bottom up. A folder may include the folders of every lower floor; two folders on
# one floor know nothing of each other.
declare -A floor=([base]=0 [platform]=1 [core]=2 [install]=3 [auth]=3 [launch]=4 [ui]=5 [app]=6)

breaches=0
breach() {
  echo "check-layers: $*" >&2
  breaches=$((breaches + 1))
}

# 1. The include graph between folders.
edges=""
for dir in "$src"/*/; do
  folder=$(basename "$dir")
  if [ -z "${floor[$folder]+set}" ]; then
    breach "src/$folder is on no floor (add it to scripts/check-layers.sh and docs/ARCHITECTURE.md)"
    continue
  fi
  while IFS=: read -r file target; do
    [ -n "$target" ] || continue
    [ "$target" = "$folder" ] && continue
    edges+="$folder $target"$'\n'
    if [ -z "${floor[$target]+set}" ]; then
      breach "${file#"$root"/} includes $target/, which is on no floor"
    elif [ "${floor[$target]}" -ge "${floor[$folder]}" ]; then
      breach "${file#"$root"/} includes $target/: $folder/ may include only folders below it"
    fi
  done < <(grep -rEo '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' "$dir" |
           sed -E 's/^([^:]*):.*"([a-z_]+)\/$/\1:\2/' || true)
done
# The floors rule out a cycle; this says so independently of the table above.
if ! loop=$(printf '%s' "$edges" | sort -u | tsort 2>&1 >/dev/null); then
  breach "the folders include each other in a circle: $(sed -n 's/^tsort: \([a-z_]*\)$/\1/p' <<<"$loop" | tr '\n' ' ')"
fi

# 2. Windows stays behind src/platform: its headers, its handle and integer types, and calls in
# its style (a capitalised function called from the global namespace, as in ::CloseHandle).
windows_header='#[[:space:]]*include[[:space:]]*<(windows|winhttp|winbase|winternl|winsock2?|ws2tcpip|wincrypt|shlwapi|shlobj|shellapi|shobjidl|knownfolders|bcrypt|dpapi|dwmapi|commdlg|commctrl|objbase|combaseapi|ole2|tlhelp32|psapi|userenv|versionhelpers|io|direct)\.h>'
windows_name='\b(HANDLE|HWND|HMODULE|HINSTANCE|HKEY|HRESULT|DWORD|WORD|BOOL|UINT|LPCWSTR|LPWSTR|LPCSTR|WCHAR|WINAPI|INVALID_HANDLE_VALUE|GetLastError|_wfopen|_wopen|_wspawnv?p?)\b'
windows_call='(^|[^[:alnum:]_>:])::[A-Z][[:alnum:]_]*[[:space:]]*\('
while IFS= read -r hit; do
  breach "a Windows header, type or call outside src/platform: ${hit#"$root"/}"
done < <(grep -rnIE -e "$windows_header" -e "$windows_name" -e "$windows_call" "$src" --include='*.cpp' --include='*.h' |
         grep -v "^$src/platform/" || true)

if [ "$breaches" -gt 0 ]; then
  echo "check-layers: $breaches breach(es); the floors are described in docs/ARCHITECTURE.md" >&2
  exit 1
fi
echo "check-layers: $(printf '%s' "$edges" | sort -u | wc -l) folder dependencies, all downward; no Windows outside src/platform"
