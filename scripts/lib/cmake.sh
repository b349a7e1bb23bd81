# Sourced by the build scripts. zor_configure BUILD-DIR CMAKE-ARGS...: configures the tree into BUILD-DIR
# with Ninja, which keeps both cores busy through the moc and link steps where Make's recursive
# makefiles leave one idle. A folder configured earlier keeps the generator it has.
zor_configure() {
    local build=$1
    shift
    local generator=()
    if [ ! -e "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then
        generator=(-G Ninja)
    fi
    cmake -S "$root" -B "$build" "${generator[@]}" "$@" >/dev/null
}
