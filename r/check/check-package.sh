#!/bin/sh
# The R package as its users get it: laid out with this build's Makevars, built with R CMD build,
# checked with R CMD check --no-manual (its testthat tests included), installed from the tarball
# into a library of its own, and used from another folder without any variable that names the
# module.
#   check-package.sh <package source> <Makevars of the build> <work folder>
# KIVFILE_R and KIVFILE_RSCRIPT name R and Rscript; the tests read KIVFILE_MAKE_FIXTURES,
# KIVFILE_SAMPLES and KIVFILE_CLI.
set -eu
source_dir=$1
makevars=$2
work=$3
R=${KIVFILE_R:-R}
RSCRIPT=${KIVFILE_RSCRIPT:-Rscript}

fail() {
  echo "r_kivfile_check: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work/stage" "$work/library" "$work/elsewhere"
cp -R "$source_dir" "$work/stage/kivfile"
rm -f "$work"/stage/kivfile/src/*.o "$work"/stage/kivfile/src/*.so "$work/stage/kivfile/src/Makevars"
cp "$makevars" "$work/stage/kivfile/src/Makevars"

cd "$work"
"$R" CMD build --no-build-vignettes stage/kivfile > build.log 2>&1 || { cat build.log; fail "R CMD build failed"; }
tarball=$(ls kivfile_*.tar.gz)

# Suggested packages must be there, so that no test or example is left out for want of one.
_R_CHECK_FORCE_SUGGESTS_=true "$R" CMD check --no-manual "$tarball" > check.log 2>&1 || {
  cat check.log
  for out in kivfile.Rcheck/tests/*.Rout.fail; do [ -f "$out" ] && cat "$out"; done
  fail "R CMD check failed"
}
cat check.log
grep -q '^Status: \(OK\|[0-9]* NOTEs\?\)$' kivfile.Rcheck/00check.log || fail "R CMD check reported errors or warnings"
# testthat's summary: every test ran, none was skipped and none warned.
summary=$(grep '\[ FAIL' kivfile.Rcheck/tests/testthat.Rout | tail -n 1)
echo "testthat: $summary"
echo "$summary" | grep -q 'FAIL 0 | WARN 0 | SKIP 0 | PASS [1-9]' || fail "testthat: $summary"

# The install of the tarball, used from another folder: the module is the one in the package.
"$R" CMD INSTALL -l library "$tarball" > install.log 2>&1 || { cat install.log; fail "R CMD INSTALL failed"; }
cd elsewhere
env -u KIVFILELIB2_MODULE R_LIBS="$work/library" "$RSCRIPT" --vanilla -e '
  library(kivfile, lib.loc = Sys.getenv("R_LIBS"))
  libs <- normalizePath(system.file("libs", package = "kivfile"))
  source <- kiv_module()
  if (dirname(normalizePath(source)) != libs) stop("the module came from ", source, ", not from ", libs)
  samples <- Sys.getenv("KIVFILE_SAMPLES")
  s <- kiv_read(file.path(samples, "mirvex_binocular.eyd"), segment = 1, from_ms = 0, to_ms = 1000)
  if (nrow(s) == 0 || !is.logical(s$left_pupil_recogn)) stop("the installed package read no typed rows")
  cat("installed package: module", source, "and", nrow(s), "rows\n")
' || fail "the installed package does not work from another folder"
