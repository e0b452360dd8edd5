# Sourced by the run scripts: installs missing Debian packages when run as
# root, otherwise prints the exact install line and fails.
# Usage: need_packages pkg...   (an ":i386" suffix enables that architecture)
need_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local arch_line=""
  if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
     ! dpkg --print-foreign-architectures | grep -qx i386; then
    arch_line="dpkg --add-architecture i386 && "
  fi
  if [ "$(id -u)" -eq 0 ]; then
    echo "installing: ${missing[*]}" >&2
    if [ -n "$arch_line" ]; then dpkg --add-architecture i386; fi
    apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null ||
      { echo "error: apt-get install failed" >&2; return 1; }
  else
    echo "error: missing packages; install them with:" >&2
    echo "  sudo sh -c '${arch_line}apt-get update && apt-get install -y ${missing[*]}'" >&2
    return 1
  fi
}
