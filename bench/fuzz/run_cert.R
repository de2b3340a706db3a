# Rscript run_cert.R OUT SEED... : brute-force certificate of converged univariate fits
args <- commandArgs(TRUE); out <- args[1]; seeds <- as.integer(args[-1])
here <- dirname(normalizePath(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))))
source(file.path(here, "eval.R")); source(file.path(here, "gen.R"))
suppressMessages(library(tarvemix))
con <- file(out, "a")
for (s in seeds) {
  a <- gen_case(s); a$control <- list()
  r <- call_case(a)
  if (is.null(r) || ncol(a$x) > 0) next
  cc <- tryCatch(ev_certificate(a, r), error = function(e) NULL)
  if (is.null(cc)) { writeLines(sprintf("%d ERR", s), con); next }
  writeLines(sprintf("%d %s n=%d conv=%s K=%d gain/W=%.3g at=%.6g grad/W=%.3g reported_gain=%.3g ll=%.10g rep=%.10g",
                     s, a$kind, length(a$left), r$converged, length(r$knots), cc$max_gain, cc$at, cc$grad,
                     r$max_gain / cc$W, cc$ll, r$loglik), con)
  flush(con)
}
