#!/usr/bin/env bash
# A short session of the command-line host against the simulated analytics
# database: build a linear-regression model from uploaded records, list the
# stored models, score new records inside the host's statement and on
# execution, and drop the model again.
#
# usage: tools/demo.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
build="$(cd "${1:-build/release}" && pwd)"
qxrun="$build/tools/qxrun"
driver="$build/simdb/libcrvsim.so"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A data source of the simulator, through a private ODBC configuration.
: > "$work/odbcinst.ini"
cat > "$work/odbc.ini" <<EOF
[corvane_demo]
Driver=$driver
Database=$work/demo.db
Kind=Corvane
Version=3.0.2
EOF
export ODBCSYSINI="$work" ODBCINI="$work/odbc.ini"
printf 'demo-secret\n' > "$work/password"

# Training records: y = 1 + 2 x1 - 0.5 x2, with a little noise.
awk 'BEGIN { print "id:integer,x1:real,x2:real,y:real";
             for (i = 1; i <= 40; i++) { x1 = i % 7; x2 = (i * 3) % 11;
               printf "%d,%g,%g,%.4f\n", i, x1, x2, 1 + 2 * x1 - 0.5 * x2 + ((i % 5) - 2) / 100 } }' \
    > "$work/train.csv"
printf 'id:integer,x1:real,x2:real\n101,1,2\n102,3,0\n103,6,10\n' > "$work/score.csv"

descriptor='<Setting name="DBDescriptor" type="settings">
    <Setting name="datasourceName" type="string">corvane_demo</Setting>
    <Setting name="userName" type="string">demo</Setting>
    <Setting name="password" type="string">demo-secret</Setting>
  </Setting>'

cat > "$work/build.xml" <<EOF
<Parameters>
  <Setting name="moveDatatoConnection" type="bool">true</Setting>
  $descriptor
  <Setting name="tableName" type="string">demo_lr</Setting>
  <Setting name="replaceExisting" type="bool">true</Setting>
  <Setting name="TargetField" type="string">y</Setting>
  <Setting name="IDField" type="string">id</Setting>
  <Setting name="InputFieldList" type="stringlist"><Item>x1</Item><Item>x2</Item></Setting>
  <Setting name="includeIntercept" type="bool">true</Setting>
</Parameters>
EOF

cat > "$work/apply.xml" <<EOF
<Parameters>
  <Setting name="moveDatatoConnection" type="bool">true</Setting>
  $descriptor
  <Setting name="tableName" type="string">demo_lr</Setting>
  <Setting name="TargetField" type="string">y</Setting>
  <Setting name="IDField" type="string">id</Setting>
  <Setting name="IDStorage" type="string">integer</Setting>
  <Setting name="ExtendDataModel" type="bool">true</Setting>
</Parameters>
EOF

cat > "$work/interactor.xml" <<EOF
<Parameters>
  $descriptor
  <Setting name="modelToCheck" type="string">demo_lr</Setting>
  <Setting name="modelsToDelete" type="stringlist"><Item>demo_lr</Item></Setting>
</Parameters>
EOF

# The records to score, as the host's upstream SELECT in the same database.
cat > "$work/input-sqlgen.xml" <<EOF
<SqlGeneration>
  <Properties datasourceName="corvane_demo" userName="demo" passwordKey="demo-key"/>
  <Statement>
    <Sql>SELECT 101 AS id, 1.0 AS x1, 2.0 AS x2 UNION ALL SELECT 102, 3.0, 0.0 UNION ALL SELECT 103, 6.0, 10.0</Sql>
    <Bindings>
      <Binding fieldName="id" unquotedColumnName="id"/>
      <Binding fieldName="x1" unquotedColumnName="x1"/>
      <Binding fieldName="x2" unquotedColumnName="x2"/>
    </Bindings>
  </Statement>
</SqlGeneration>
EOF

step() { printf '\n=== %s\n' "$1"; }

step "build the model from uploaded records"
"$qxrun" --component lineregressionbuilder --settings "$work/build.xml" \
    --records "$work/train.csv" --execute

step "list and check the stored models"
"$qxrun" --component interactor --settings "$work/interactor.xml" --request query --request check

step "score inside the host's statement"
"$qxrun" --component lineregressionapplier --settings "$work/apply.xml" \
    --records "$work/score.csv" --sqlgen "$work/input-sqlgen.xml" \
    --password-file "demo-key=$work/password" --datamodel-answer --run-sql

step "score on execution"
"$qxrun" --component lineregressionapplier --settings "$work/apply.xml" \
    --records "$work/score.csv" --execute

step "drop the model"
"$qxrun" --component interactor --settings "$work/interactor.xml" --request drop --request check
