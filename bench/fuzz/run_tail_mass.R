# Small real data sets through lcph() where a baseline at covariates 0 may
# hold almost all its mass beyond the data (covariates such as age in years,
# an exact or censored largest time, heavy censoring): every fit's status,
# log-likelihood, the baseline's tail mass, and the log-likelihood of the
# independent evaluator (eval.R). Compare two builds by running it with
# each library in turn:
#   R_LIBS=$PWD/.rlib:/work/peers-lib Rscript --vanilla bench/fuzz/run_tail_mass.R > after.txt
#   R_LIBS=<main's library>:/work/peers-lib Rscript --vanilla bench/fuzz/run_tail_mass.R > before.txt
suppressMessages({
  library(tarvemix)
  library(survival)
  library(KMsurv)
})
source("bench/fuzz/eval.R")
kmsurv <- function(name) {
  e <- new.env()
  utils::data(list = name, package = "KMsurv", envir = e)
  get(name, envir = e)
}
psych <- kmsurv("psych")
larynx <- kmsurv("larynx")
bmt <- kmsurv("bmt")
burn <- kmsurv("burn")
channing <- kmsurv("channing")
kidtran <- kmsurv("kidtran")
hodg <- kmsurv("hodg")
std <- kmsurv("std")
drug6mp <- kmsurv("drug6mp")
cases <- list(
  list("psych", psych, "Surv(time, death)", c("sex + age", "age", "I(age / 10)", "sex")),
  list("larynx", larynx, "Surv(time, delta)", c("age", "age + diagyr", "factor(stage) + age")),
  list("bmt", bmt, "Surv(t2, d3)", c("z1", "z1 + z2", "z2 + z10", "z1 + z3 + z4")),
  list("burn", burn, "Surv(T1, D1)", c("Z4", "Z4 + Z3", "Z1 + Z4")),
  list("channing", channing, "Surv(time, death)", c("ageentry", "gender + ageentry")),
  list("kidtran", kidtran, "Surv(time, delta)", c("age", "age + gender")),
  list("hodg", hodg, "Surv(time, delta)", c("score", "score + wtime", "gtype + score")),
  list("std", std, "Surv(time, rinfct)", c("age", "age + yschool", "yschool + npartner")),
  list("drug6mp", drug6mp, "Surv(t2, relapse)", c("remstat", "remstat + pair")),
  list("ovarian", ovarian, "Surv(futime, fustat)", c("age", "age + ecog.ps", "age + resid.ds")),
  list("stanford2", stanford2, "Surv(time, status)", c("age", "age + t5")),
  list("rats", subset(rats, sex == "f"), "Surv(time, status)", c("rx", "litter + rx")),
  list("mgus", mgus, "Surv(futime, death)", c("age", "age + hgb")),
  list("retinopathy", retinopathy, "Surv(futime, status)", c("age + trt", "risk + age"))
)
rows <- list()
for (cs in cases) {
  for (rhs in cs[[4]]) {
    f <- stats::as.formula(paste(cs[[3]], "~", rhs))
    fit <- withCallingHandlers(tryCatch(lcph(f, data = cs[[2]]), error = function(e) e),
                               warning = function(w) invokeRestart("muffleWarning"))
    if (inherits(fit, "error")) {
      cat(sprintf("%-12s %-22s error: %s\n", cs[[1]], rhs, conditionMessage(fit)))
      next
    }
    d <- fit$dist
    dens <- ev_dens(d$knots, d$logdens, d$tail_slopes[["left"]], d$tail_slopes[["right"]])
    y <- fit$y
    ev <- ev_loglik_ph(dens, 1, matrix(fit$linear.predictors), y$left, y$right)
    cat(sprintf("%-12s %-22s %-5s %-26s loglik %.9f  eval_diff %9.2e  tail_mass %.6f  grad %.2e\n",
                cs[[1]], rhs, fit$converged, substr(fit$status, 1, 26), fit$loglik,
                fit$loglik - ev, d$tail_mass[["right"]], fit$grad_norm))
  }
}
