# lcph with covariates as users code them: a calendar year of diagnosis,
# age in days, income in dollars, a 0/1 variable coded 1/2, a date as a
# number, a covariate shifted by 1e6 (survival::lung and colon with such a
# covariate added or recoded). One line per fit: the log-likelihood against
# the independent evaluators (bench/fuzz/eval.R, then
# tests/testthat/helper-ph-loglik.R), the verdict and its figures, and the
# coefficients beside coxph's.
#
#   R_LIBS=$PWD/.rlib Rscript --vanilla bench/fuzz/run_far_covariates.R [case ...]
suppressMessages({ library(tarvemix); library(survival) })
source(file.path("tests", "testthat", "helper-ph-loglik.R"))
source(file.path("bench", "fuzz", "eval.R"))
eval_loglik <- function(fit) {
  b <- fit$baseline
  rate <- b$tail$rate
  d <- ev_dens(b$knots, b$logdens, NA_real_, if (is.null(rate) || !(rate > 0)) NA_real_ else -rate)
  y <- fit$y
  # (the linear predictors as the fit reports them: covariates times coefficients)
  sum(vapply(seq_len(nrow(y)), function(i) {
    ev_loglik_ph(d, 1, matrix(fit$linear.predictors[i]), y$left[i], y$right[i])
  }, numeric(1)))
}
lung <- na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog", "wt.loss", "meal.cal")])
set.seed(1)
lung$year <- sample(1990:2010, nrow(lung), TRUE)
lung$age_days <- lung$age * 365.25 + sample(0:364, nrow(lung), TRUE)
lung$income <- round(rlnorm(nrow(lung), log(45000), 0.5))
lung$date <- as.numeric(as.Date("2000-01-01")) + sample(0:3000, nrow(lung), TRUE)
col <- survival::colon[survival::colon$etype == 2, ]
col <- na.omit(col[, c("time", "status", "age", "sex", "nodes")])
col$year <- 1985 + (seq_len(nrow(col)) %% 20)
col$sex12 <- col$sex + 1
col$age1e6 <- col$age + 1e6
cases <- list(
  lung_age = list(Surv(time, status) ~ age, lung),
  lung_age1e6 = list(Surv(time, status) ~ I(age + 1e6), lung),
  lung_year = list(Surv(time, status) ~ year, lung),
  lung_year_age = list(Surv(time, status) ~ year + age, lung),
  lung_year_centred = list(Surv(time, status) ~ I(year - 2000) + age, lung),
  lung_agedays = list(Surv(time, status) ~ age_days, lung),
  lung_income = list(Surv(time, status) ~ income + age, lung),
  lung_date = list(Surv(time, status) ~ date, lung),
  lung_sex12 = list(Surv(time, status) ~ sex, lung),
  lung_mealcal = list(Surv(time, status) ~ meal.cal + wt.loss, lung),
  colon_year = list(Surv(time, status) ~ year + age, col),
  colon_sex12 = list(Surv(time, status) ~ sex12 + nodes, col),
  colon_age1e6 = list(Surv(time, status) ~ age1e6, col)
)
sel <- commandArgs(TRUE)
if (length(sel)) cases <- cases[sel]
for (nm in names(cases)) {
  f <- cases[[nm]]
  t0 <- proc.time()[[3]]
  fit <- suppressWarnings(lcph(f[[1]], data = f[[2]]))
  el <- proc.time()[[3]] - t0
  cx <- coxph(f[[1]], data = f[[2]])
  cat(sprintf("%-17s loglik %.6f evaluators %+.1e %+.1e  %s  (%d it, gain %.2g, gradient %.2g, %.2f s)\n",
              nm, fit$loglik, eval_loglik(fit) - fit$loglik, ref_lcph_loglik(fit) - fit$loglik,
              if (fit$converged) "converged" else "NOT converged", fit$iterations,
              fit$max_gain, fit$grad_norm, el))
  cat(sprintf("%-17s coef %s; coxph %s\n", "", paste(signif(coef(fit), 4), collapse = ", "),
              paste(signif(coef(cx), 4), collapse = ", ")))
}
