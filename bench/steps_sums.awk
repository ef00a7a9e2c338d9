# Sums the @CSI rows of measurement logs per step (Category, Type, Name), as
# ".StepsDashBoard.csv" does: one line per step, in the order the steps are
# first met, with the 12 dashboard sums (an empty cell for 0).
#
#   mawk -f bench/steps_sums.awk LOG...
#
# As the module reads them: a row's columns are named by the first @CSI
# header of its log, text after a header's last comma names no column, and a
# number is read from the start of a cell. Data lines are taken to end with a
# comma, as the generated logs' do. A column missing from the header points
# at field 1000, which is empty.
BEGIN { FS = ","; steps = 0 }
FNR == 1 { csi = 0; header = 0 }
/^@/ {
  csi = ($1 == "@CSI")
  if (csi && !header) {
    header = 1
    pc = pt = pn = 1000
    p1 = p2 = p3 = p4 = p5 = p6 = p7 = p8 = p9 = p10 = p11 = p12 = 1000
    for (i = 1; i < NF; i++) {
      if ($i == "Category") pc = i
      else if ($i == "Type") pt = i
      else if ($i == "Name") pn = i
      else if ($i == "#Measures") p1 = i
      else if ($i == "#Errors") p2 = i
      else if ($i == "ELPS(ms)") p3 = i
      else if ($i == "CPU(ms)") p4 = i
      else if ($i == "MeanDisk(Bytes)") p5 = i
      else if ($i == "MaxDisk(Bytes)") p6 = i
      else if ($i == "HeapBytes") p7 = i
      else if ($i == "Ticks") p8 = i
      else if ($i == "WorkingSetDelta") p9 = i
      else if ($i == "DLL(Delta)") p10 = i
      else if ($i == "ObjCreated") p11 = i
      else if ($i == "ObjDeleted") p12 = i
    }
  }
  next
}
csi {
  k = $pc "," $pt "," $pn
  if (!(k in row)) { row[k] = ++steps; order[steps] = k }
  r = row[k]
  s1[r] += $p1; s2[r] += $p2; s3[r] += $p3; s4[r] += $p4; s5[r] += $p5; s6[r] += $p6
  s7[r] += $p7; s8[r] += $p8; s9[r] += $p9; s10[r] += $p10; s11[r] += $p11; s12[r] += $p12
}
function cell(x) { return x != 0 ? sprintf("%.0f,", x) : "," }
END {
  for (r = 1; r <= steps; r++)
    print order[r] "," cell(s1[r]) cell(s2[r]) cell(s3[r]) cell(s4[r]) cell(s5[r]) cell(s6[r]) \
          cell(s7[r]) cell(s8[r]) cell(s9[r]) cell(s10[r]) cell(s11[r]) cell(s12[r])
}
