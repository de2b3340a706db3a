# KMsurv's psych data (26 rows, 14 deaths): lcph(~ sex + age) stalls with
# "no ascent step"; the same model with age in decades (the baseline at
# covariates 0 is the same distribution, so the maximum is the same)
# stalls at the same point; the reference engine ends lower but "converged".
# The fitted baseline (covariates 0) holds 0.9998 of its mass in a tail
# beyond the data (survival near 1 there). Run from the repository root:
#   R_LIBS=$PWD/.rlib Rscript bench/fuzz/repro_psych_stall.R
suppressMessages(library(tarvemix))
psych <- data.frame(
  sex = c(2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 2, 1, 1, 2, 2, 1, 1, 1, 2, 2, 2, 1, 1, 1, 2, 1),
  age = c(51, 58, 55, 28, 21, 19, 25, 48, 47, 25, 31, 24, 25, 30, 33, 36, 30, 41, 43, 45,
          35, 29, 35, 32, 36, 32),
  time = c(1, 1, 2, 22, 30, 28, 32, 11, 14, 36, 31, 33, 33, 37, 35, 25, 31, 22, 26, 24,
           35, 34, 30, 35, 40, 39),
  death = c(1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 0, 0, 0, 1, 1, 0))
show <- function(label, f) {
  cat(sprintf("%-26s loglik %.6f  converged %s  status %s  no_maximum %s  coef %s\n", label,
              f$loglik, f$converged, f$status, f$no_maximum,
              paste(signif(coef(f), 5), collapse = " ")))
}
f <- withCallingHandlers(lcph(Surv(time, death) ~ sex + age, data = psych),
                         warning = function(w) { cat("warning:", conditionMessage(w), "\n"); invokeRestart("muffleWarning") })
show("age in years", f)
psych$age10 <- psych$age / 10
g <- withCallingHandlers(lcph(Surv(time, death) ~ sex + age10, data = psych),
                         warning = function(w) { cat("warning:", conditionMessage(w), "\n"); invokeRestart("muffleWarning") })
show("age in decades", g)
r <- suppressWarnings(lcph(Surv(time, death) ~ sex + age, data = psych, engine = "reference"))
show("reference, age in years", r)
