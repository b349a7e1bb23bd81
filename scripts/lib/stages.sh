# Sourced by the check scripts: named stages that print their time.
#   stage NAME   ends the running stage (if any) and starts NAME
#   stage_end    ends the running stage
# With ZOR_STAGE_TIMES naming a file, each ended stage adds "SECONDS<TAB>NAME" to it, so a caller (.ci/run)
# can print every stage of every script it ran in one table.
_stage_name=
_stage_start=0

stage_end() {
    [ -n "$_stage_name" ] || return 0
    local s=$(($(date +%s) - _stage_start))
    printf '=== %s: %d:%02d\n' "$_stage_name" $((s / 60)) $((s % 60))
    if [ -n "${ZOR_STAGE_TIMES:-}" ]; then
        printf '%d\t%s\n' "$s" "$_stage_name" >>"$ZOR_STAGE_TIMES"
    fi
    _stage_name=
}

stage() {
    stage_end
    _stage_name=$1
    _stage_start=$(date +%s)
    printf '\n=== %s (%s)\n' "$1" "$(date +%T)"
}
