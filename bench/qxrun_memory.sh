#!/usr/bin/env bash
# Peak memory (max RSS) of tools/qxrun building a linear-regression model from
# N records and scoring the same N records, for N = 10,000 and 1,000,000, and
# the ratio of the two. qxrun streams its input and output records, so the
# ratio should stay near 1.
# usage: bench/qxrun_memory.sh [BUILD_DIR]      (default build/release)
set -euo pipefail
build="$(cd "${1:-build/release}" && pwd)"
qxrun="$build/tools/qxrun"
driver="$build/simdb/libcrvsim.so"
work="$build/qxrun-memory"
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 2; }
rm -rf "$work"
mkdir -p "$work"

: > "$work/odbcinst.ini"
cat > "$work/odbc.ini" <<INI
[memory_db]
Driver=$driver
Database=$work/memory.db
Kind=Corvane
Version=3.0.2
INI
export ODBCSYSINI="$work" ODBCINI="$work/odbc.ini"

descriptor='<Setting name="DBDescriptor" type="settings">
    <Setting name="datasourceName" type="string">memory_db</Setting>
    <Setting name="userName" type="string">bench</Setting>
    <Setting name="password" type="string">bench</Setting>
  </Setting>'
common="<Setting name=\"moveDatatoConnection\" type=\"bool\">true</Setting>
  $descriptor
  <Setting name=\"tableName\" type=\"string\">memory_model</Setting>
  <Setting name=\"TargetField\" type=\"string\">price</Setting>
  <Setting name=\"IDField\" type=\"string\">id</Setting>
  <Setting name=\"InputFieldList\" type=\"stringlist\"><Item>area</Item><Item>rooms</Item><Item>age</Item></Setting>"
cat > "$work/build.xml" <<XML
<Parameters>
  $common
  <Setting name="replaceExisting" type="bool">true</Setting>
  <Setting name="includeIntercept" type="bool">true</Setting>
</Parameters>
XML
cat > "$work/apply.xml" <<XML
<Parameters>
  $common
  <Setting name="IDStorage" type="string">integer</Setting>
  <Setting name="ExtendDataModel" type="bool">true</Setting>
</Parameters>
XML

records() {
    awk -v n="$1" 'BEGIN {
        print "id:integer,area:real,rooms:integer,age:real,price:real"
        for (i = 1; i <= n; i++) {
            area = 40 + (i * 37) % 160; rooms = 1 + i % 6; age = (i * 13) % 80
            printf "%d,%d.5,%d,%d.25,%.2f\n", i, area, rooms, age, 20 + 1.3 * area + 4 * rooms - 0.5 * age + (i % 7) }
    }' > "$work/records-$1.csv"
}

# Max RSS in KiB of one qxrun run; its output goes to a file, not memory.
peak() {
    local component=$1 settings=$2 n=$3
    /usr/bin/time -f %M -o "$work/rss" "$qxrun" --component "$component" --settings "$settings" \
        --records "$work/records-$n.csv" --execute > "$work/$component-$n.out" ||
        { echo "qxrun $component failed on $n records, see $work/$component-$n.out" >&2; exit 1; }
    tail -1 "$work/rss"
}

declare -A rss
for n in 10000 1000000; do
    records "$n"
    start=$(date +%s%N)
    rss[build-$n]=$(peak lineregressionbuilder "$work/build.xml" "$n")
    rss[score-$n]=$(peak lineregressionapplier "$work/apply.xml" "$n")
    end=$(date +%s%N)
    printf 'records %8d: build %7d KiB, score %7d KiB peak (%.1f s)\n' "$n" \
        "${rss[build-$n]}" "${rss[score-$n]}" "$(awk -v a="$start" -v b="$end" 'BEGIN { print (b - a) / 1e9 }')"
done
for step in build score; do
    awk -v a="${rss[$step-1000000]}" -v b="${rss[$step-10000]}" -v s="$step" \
        'BEGIN { printf "%s: peak at 1,000,000 records / peak at 10,000 = %.2fx\n", s, a / b }'
done
