#!/usr/bin/env bash
# The main job, end to end against the simulated analytics database:
#   1. build a linear-regression model from the bundled sample data set
#      (tools/sample/houses.csv) uploaded as records;
#   2. print the fitted model as the database stores it;
#   3. score the same data inside the host's statement (the applier's
#      SQL-generation answer, run as the host runs it) and on execution
#      (records uploaded, scored, read back through the record protocol);
#   4. show the generated SQL, the first scored rows and the messages, and
#      check that both scorings agree row by row with the fitted model.
#
# usage: tools/demo.sh [BUILD_DIR]      (default build/release)
# The simulator's database is an SQLite file in BUILD_DIR/demo, made anew on
# every run. DEMO_KIND=Lomba runs it on the other database kind.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
qxrun="$build/tools/qxrun"
driver="$build/simdb/libcrvsim.so"
sample="$here/sample/houses.csv"
kind="${DEMO_KIND:-Corvane}"
work="$build/demo"
rm -rf "$work"
mkdir -p "$work"

dsn=demo_db
user=demo
password=demo-secret
model=house_prices

# A data source of the simulator, through a private ODBC configuration.
: > "$work/odbcinst.ini"
cat > "$work/odbc.ini" <<EOF
[$dsn]
Driver=$driver
Database=$work/demo.db
Kind=$kind
Version=3.0.2
EOF
export ODBCSYSINI="$work" ODBCINI="$work/odbc.ini"
printf '%s\n' "$password" > "$work/password"
chmod 600 "$work/password"

descriptor="<Setting name=\"DBDescriptor\" type=\"settings\">
    <Setting name=\"datasourceName\" type=\"string\">$dsn</Setting>
    <Setting name=\"userName\" type=\"string\">$user</Setting>
    <Setting name=\"password\" type=\"string\">$password</Setting>
  </Setting>"

cat > "$work/build.xml" <<EOF
<Parameters>
  <Setting name="moveDatatoConnection" type="bool">true</Setting>
  $descriptor
  <Setting name="tableName" type="string">$model</Setting>
  <Setting name="replaceExisting" type="bool">true</Setting>
  <Setting name="TargetField" type="string">price</Setting>
  <Setting name="IDField" type="string">id</Setting>
  <Setting name="InputFieldList" type="stringlist"><Item>area</Item><Item>rooms</Item><Item>age</Item></Setting>
  <Setting name="includeIntercept" type="bool">true</Setting>
</Parameters>
EOF

cat > "$work/apply.xml" <<EOF
<Parameters>
  <Setting name="moveDatatoConnection" type="bool">true</Setting>
  $descriptor
  <Setting name="tableName" type="string">$model</Setting>
  <Setting name="TargetField" type="string">price</Setting>
  <Setting name="IDField" type="string">id</Setting>
  <Setting name="IDStorage" type="string">integer</Setting>
  <Setting name="InputFieldList" type="stringlist"><Item>area</Item><Item>rooms</Item><Item>age</Item></Setting>
  <Setting name="ExtendDataModel" type="bool">true</Setting>
</Parameters>
EOF

# The host's own SELECT that yields the sample rows inside the database.
select="$(awk -F, 'NR > 1 {
    printf "%sSELECT %s AS \"id\", %s AS \"area\", %s AS \"rooms\", %s AS \"age\", %s AS \"price\"",
           (NR > 2 ? " UNION ALL " : ""), $1, $2, $3, $4, $5 }' "$sample")"
cat > "$work/input-sqlgen.xml" <<EOF
<SqlGeneration>
  <Properties datasourceName="$dsn" userName="$user" passwordKey="demo-key"/>
  <Statement>
    <Sql>$select</Sql>
    <Bindings>
      <Binding fieldName="id" unquotedColumnName="id"/>
      <Binding fieldName="area" unquotedColumnName="area"/>
      <Binding fieldName="rooms" unquotedColumnName="rooms"/>
      <Binding fieldName="age" unquotedColumnName="age"/>
      <Binding fieldName="price" unquotedColumnName="price"/>
    </Bindings>
  </Statement>
</SqlGeneration>
EOF

step() { printf '\n=== %s\n' "$1"; }
# The indented CSV block that follows the line matching $1 in qxrun's output.
block() { awk -v start="$1" 'found && /^    / { sub(/^    /, ""); print; next }
                             found { exit } $0 ~ start { found = 1 }'; }
messages() { grep -E '^(messages|  (error|warning|information)|status detail)' || true; }
# Rows of a plain query at the data source, comma-separated.
query() { printf '%s\n' "$1" | isql "$dsn" "$user" "$password" -b -d, 2>&1 | grep -v '^$' || true; }

step "build the model from the $(($(wc -l < "$sample") - 1)) sample records ($kind kind)"
"$qxrun" --component lineregressionbuilder --settings "$work/build.xml" \
    --records "$sample" --execute > "$work/build.out"
messages < "$work/build.out"

step "the fitted model"
# The model's tables are named by the hexadecimal bytes of its name.
storage="CRV_META_$(printf '%s' "$model" | od -An -tx1 | tr -d ' \n' | tr a-f A-F)"
fit="$(query "SELECT INTERCEPT_VALUE FROM \"${storage}_LINREG\"")"
query "SELECT COLUMN_NAME, COEFFICIENT FROM \"${storage}_COEFFICIENTS\" ORDER BY SEQ" \
    > "$work/coefficients.csv"
printf 'price = %s' "$fit"
awk -F, '{ printf " %+g * %s", $2, $1 }' "$work/coefficients.csv"
printf '\n'

step "score inside the host's statement"
"$qxrun" --component lineregressionapplier --settings "$work/apply.xml" \
    --sqlgen "$work/input-sqlgen.xml" --password-file "demo-key=$work/password" \
    --sqlgeneration --run-sql > "$work/inside.out"
echo "generated statements, as the host runs them:"
grep '^  statement: ' "$work/inside.out" | sed 's/^  statement: /  /' |
    awk '{ print (length($0) > 300 ? substr($0, 1, 300) " ..." : $0) }'
block '^  rows: ' < "$work/inside.out" > "$work/inside.csv"
echo "first scored rows:"
head -6 "$work/inside.csv" | sed 's/^/  /'
messages < "$work/inside.out"

step "score on execution"
"$qxrun" --component lineregressionapplier --settings "$work/apply.xml" \
    --records "$sample" --execute > "$work/execution.out"
block '^records: ' < "$work/execution.out" > "$work/execution.csv"
echo "first scored rows:"
head -6 "$work/execution.csv" | sed 's/^/  /'
messages < "$work/execution.out"

step "both scorings against the fitted model, row by row"
awk -F, -v fit="$fit" '
    FNR == 1 { file++; next }
    file == 1 { coefficient[$1] = $2; next }
    file == 2 { inside[$1] = $NF + 0; next }
    file == 3 {
        predicted = fit + coefficient["area"] * $2 + coefficient["rooms"] * $3 + coefficient["age"] * $4
        agree = ($1 in inside) && inside[$1] == $NF + 0 &&
                (predicted - $NF < 1e-6 && $NF - predicted < 1e-6)
        printf "  id %s: inside %.6f  execution %.6f  model %.6f  %s\n",
               $1, inside[$1], $NF, predicted, agree ? "agree" : "DIFFER"
        rows++; if (!agree) bad++; delete inside[$1]
    }
    END {
        for (id in inside) { printf "  id %s: only inside the host statement\n", id; bad++ }
        printf "%d rows, %d disagreeing\n", rows, bad
        exit bad > 0 || rows == 0
    }' <(printf 'name,value\n'; cat "$work/coefficients.csv") "$work/inside.csv" "$work/execution.csv"

step "temporary objects left in the database"
left="$(query "SELECT name FROM sqlite_master WHERE name LIKE 'QXT!_%' ESCAPE '!' OR name LIKE 'QXV!_%' ESCAPE '!'")"
echo "${left:-none}"
[ -z "$left" ]
