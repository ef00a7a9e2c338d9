# Sums the @CSI rows of measurement logs per step (Category, Type, Name), as
# ".StepsDashBoard.csv" does: one line per step, in the order the steps are
# first met, with the 12 dashboard sums (an empty cell for 0).
#
#   mawk -f bench/steps_sums.awk LOG...
#
# As the module reads them: every field ends with its comma (text after the
# last comma is no field), a row's columns are named by the first @CSI header
# of its log, and a number is read from the start of its text.
BEGIN {
  FS = ","
  nv = split("#Measures,#Errors,ELPS(ms),CPU(ms),MeanDisk(Bytes),MaxDisk(Bytes)," \
             "HeapBytes,Ticks,WorkingSetDelta,DLL(Delta),ObjCreated,ObjDeleted", value, ",")
  steps = 0
}
FNR == 1 { csi = 0; header = 0 }
/^@/ {
  csi = ($1 == "@CSI")
  if (csi && !header) {
    header = 1
    pc = pt = pn = 0
    for (v = 1; v <= nv; v++) pos[v] = 0
    for (i = 1; i < NF; i++) {
      if ($i == "Category") pc = i
      else if ($i == "Type") pt = i
      else if ($i == "Name") pn = i
      else for (v = 1; v <= nv; v++) if ($i == value[v]) pos[v] = i
    }
  }
  next
}
csi {
  key = (pc && pc < NF ? $pc : "") "," (pt && pt < NF ? $pt : "") "," (pn && pn < NF ? $pn : "")
  if (!(key in row)) { row[key] = ++steps; order[steps] = key }
  r = row[key]
  for (v = 1; v <= nv; v++) if (pos[v] && pos[v] < NF) sum[r, v] += $(pos[v])
}
END {
  for (r = 1; r <= steps; r++) {
    line = order[r] ","
    for (v = 1; v <= nv; v++) {
      s = sum[r, v]
      line = line (s != 0 ? sprintf("%.0f", s) : "") ","
    }
    print line
  }
}
